// Photos come out of the decoding helper as viewers show them: upright, and
// in sRGB.

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/mstream.h>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "decode/DecoderClient.h"
#include "helper/UprightSrgb.h"
#include "log_capture.h"
#include "photo_files.h"
#include "test_support.h"

namespace
{
class OpenedPhoto : public ScratchFolderTest
{
protected:
    wxImage Decoded(const wxString& name)
    {
        wxImage image;
        Animation frames;
        EXPECT_TRUE(DecodeInHelper(In(name), image, frames)) << log.Problems();
        // The preview pane shows these upright pixels themselves.
        EXPECT_TRUE(frames.empty());
        return image;
    }

    // Writes the photo as name in its extension's format; returns what the
    // toolkit decodes from it before any tag is added.
    wxImage Write(const wxImage& photo, const wxString& name)
    {
        wxImage copy = photo.Copy();
        copy.SetOption(wxIMAGE_OPTION_QUALITY, 95);
        const wxString ext = wxFileName(name).GetExt();
        const wxBitmapType type = ext == "jpg"   ? wxBITMAP_TYPE_JPEG
                                  : ext == "tif" ? wxBITMAP_TYPE_TIFF
                                                 : wxBITMAP_TYPE_PNG;
        EXPECT_TRUE(copy.SaveFile(In(name), type));
        return wxImage(In(name), type);
    }

    // name in its format, tagged with the orientation as that format keeps it.
    wxImage WriteTagged(const wxImage& photo, const wxString& name, int orientation)
    {
        const wxImage stored = Write(photo, name);
        if (name.EndsWith(".png"))
            WriteBytes(In(name), PngWithExifChunk(ReadAll(In(name)), orientation));
        else
            TagOrientation(In(name), orientation);
        return stored;
    }
};

wxPoint CornerAt(const wxImage& image, int corner, int inset = 3)
{
    return {corner & 1 ? image.GetWidth() - 1 - inset : inset,
            corner & 2 ? image.GetHeight() - 1 - inset : inset};
}

bool Near(const wxImage& image, wxPoint at, const wxColour& c, int tolerance)
{
    return std::abs(image.GetRed(at.x, at.y) - c.Red()) <= tolerance &&
           std::abs(image.GetGreen(at.x, at.y) - c.Green()) <= tolerance &&
           std::abs(image.GetBlue(at.x, at.y) - c.Blue()) <= tolerance;
}

// Which stored corner a viewer shows at the top left and the top right.
struct OrientationCase
{
    int orientation;
    bool turned; // width and height swap
    int topLeftWas, topRightWas;
};
const OrientationCase orientationCases[] = {
    {1, false, 0, 1}, // as stored
    {2, false, 1, 0}, // mirrored left to right
    {3, false, 3, 2}, // half a turn
    {4, false, 2, 3}, // mirrored top to bottom
    {5, true, 0, 2},  // transposed
    {6, true, 2, 0},  // a quarter turn clockwise (a phone held upright)
    {7, true, 3, 1},  // transposed the other way
    {8, true, 1, 3},  // a quarter turn anticlockwise
};
const char* const orientationFormats[] = {"jpg", "png", "tif"};

std::string ProPhoto()
{
    return ProfileFile("/usr/share/color/icc/colord/ProPhotoRGB.icc");
}
std::string AdobeCompatible()
{
    return ProfileFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
}
std::string WideGamut()
{
    return ProfileFile("/usr/share/color/icc/colord/WideGamutRGB.icc");
}
std::string Swapped()
{
    return ProfileFile("/usr/share/color/icc/colord/SwappedRedAndGreen.icc");
}
} // namespace

TEST_F(OpenedPhoto, EveryOrientationInEveryFormatThatCarriesIt)
{
    int seed = 1;
    for (const char* format : orientationFormats)
        for (const OrientationCase& c : orientationCases)
        {
            SCOPED_TRACE(wxString::Format("orientation %d in %s", c.orientation, format));
            // Odd sizes, different for every case.
            const int w = 53 + 2 * seed, h = 31 + seed;
            const wxImage photo = SeededPhoto(w, h, seed++, 8);
            const wxString name = wxString::Format("o%d.%s", c.orientation, format);
            const wxImage stored = WriteTagged(photo, name, c.orientation);
            const wxImage image = Decoded(name);
            ASSERT_TRUE(image.IsOk());
            EXPECT_EQ(image.GetSize(), c.turned ? wxSize(h, w) : wxSize(w, h));
            EXPECT_TRUE(Near(image, CornerAt(image, 0), CornerColour(c.topLeftWas), 40));
            EXPECT_TRUE(Near(image, CornerAt(image, 1), CornerColour(c.topRightWas), 40));
            // Every pixel where the turn puts it, nothing lost on the way.
            const Difference d = Compare(image, Upright(stored, c.orientation));
            EXPECT_EQ(d.largest, 0) << "mean " << d.mean;
            EXPECT_TRUE(log.Empty()) << log.Problems();
        }
}

TEST_F(OpenedPhoto, APhotoLargeEnoughForBothThreadsTurnsWhole)
{
    // Past the size where the rows are shared between two threads, with
    // heights that leave a band short: every pixel still lands once.
    int seed = 90;
    for (const OrientationCase& c : orientationCases)
    {
        SCOPED_TRACE(wxString::Format("orientation %d", c.orientation));
        const int w = 301, h = 259 + c.orientation;
        const wxImage photo = SeededPhoto(w, h, seed++, 8);
        const wxImage stored = WriteTagged(photo, "large.png", c.orientation);
        const wxImage image = Decoded("large.png");
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), c.turned ? wxSize(h, w) : wxSize(w, h));
        EXPECT_EQ(Compare(image, Upright(stored, c.orientation)).largest, 0);
    }
}

TEST_F(OpenedPhoto, ATiffsOrientationCountsInAnyWholeNumberType)
{
    // libtiff honours the tag whatever its integer type, and it has done
    // the flipping part of the turn already: the rest must follow.
    const Exiv2::TypeId types[] = {Exiv2::unsignedLong, Exiv2::signedShort};
    int seed = 70;
    for (const Exiv2::TypeId type : types)
        for (const OrientationCase& c : orientationCases)
        {
            SCOPED_TRACE(
                wxString::Format("orientation %d stored as type %d", c.orientation, int(type)));
            const int w = 47 + seed % 5, h = 29;
            const wxImage photo = SeededPhoto(w, h, seed++, 8);
            const wxImage stored = Write(photo, "long.tif");
            auto file = Exiv2::ImageFactory::open(std::string(In("long.tif").fn_str()), false);
            file->readMetadata();
            auto value = Exiv2::Value::create(type);
            value->read(std::to_string(c.orientation));
            file->exifData()["Exif.Image.Orientation"].setValue(value.get());
            file->writeMetadata();
            const wxImage image = Decoded("long.tif");
            ASSERT_TRUE(image.IsOk());
            EXPECT_EQ(image.GetSize(), c.turned ? wxSize(h, w) : wxSize(w, h));
            EXPECT_EQ(Compare(image, Upright(stored, c.orientation)).largest, 0);
        }
}

TEST_F(OpenedPhoto, ABrokenOrientationTagMeansAsStored)
{
    // Tags as broken cameras and editors write them, straight into the
    // metadata with Exiv2.
    const struct
    {
        const char* what;
        Exiv2::TypeId type;
        const char* value;
    } cases[] = {
        {"zero", Exiv2::unsignedShort, "0"},
        {"nine", Exiv2::unsignedShort, "9"},
        {"the largest short", Exiv2::unsignedShort, "65535"},
        {"text", Exiv2::asciiString, "6"},
        {"two values", Exiv2::unsignedShort, "6 6"},
        {"a long", Exiv2::unsignedLong, "70000"},
    };
    int seed = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxImage stored = Write(SeededPhoto(41, 27, seed++), "broken.jpg");
        auto file = Exiv2::ImageFactory::open(std::string(In("broken.jpg").fn_str()), false);
        file->readMetadata();
        auto value = Exiv2::Value::create(c.type);
        value->read(c.value);
        file->exifData().add(Exiv2::ExifKey("Exif.Image.Orientation"), value.get());
        file->writeMetadata();
        log.Clear();
        const wxImage image = Decoded("broken.jpg");
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(Compare(image, stored).largest, 0);
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
}

TEST_F(OpenedPhoto, GarbledMetadataMeansAsStored)
{
    // An EXIF segment of random bytes right after the JPEG's start.
    std::mt19937 rng(7);
    int seed = 60;
    for (const size_t junkSize : {size_t(0), size_t(5), size_t(300), size_t(4000)})
    {
        SCOPED_TRACE(junkSize);
        const wxImage stored = Write(SeededPhoto(45, 33, seed++), "garbled.jpg");
        std::string junk("Exif\0\0II*\0", 10);
        for (size_t i = 0; i < junkSize; ++i)
            junk.push_back(char(rng()));
        const size_t length = junk.size() + 2;
        const std::string segment =
            std::string("\xff\xe1", 2) + char(length >> 8) + char(length & 255) + junk;
        const std::string bytes = ReadAll(In("garbled.jpg"));
        WriteBytes(In("garbled.jpg"), bytes.substr(0, 2) + segment + bytes.substr(2));
        log.Clear();
        const wxImage image = Decoded("garbled.jpg");
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(Compare(image, stored).largest, 0);
    }
}

TEST_F(OpenedPhoto, AlphaTurnsWithThePicture)
{
    wxImage photo = SeededPhoto(47, 29, 70);
    photo.InitAlpha();
    std::mt19937 rng(5);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 47; ++x)
            photo.SetAlpha(x, y, (unsigned char)(x * 5 + rng() % 8));
    const wxImage stored = WriteTagged(photo, "clear.png", 6);
    EmbedProfile(In("clear.png"), AdobeCompatible());
    const wxImage image = Decoded("clear.png");
    ASSERT_TRUE(image.IsOk());
    const wxImage expected = Upright(stored, 6);
    ASSERT_EQ(image.GetSize(), expected.GetSize());
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(memcmp(image.GetAlpha(), expected.GetAlpha(), 47 * 29), 0);
}

TEST(UprightSrgbApply, AMaskSurvivesTurningAndConversion)
{
    // No decoder of the three formats hands over a mask today, but a mask
    // is a colour, and converting colours must not lose it.
    wxImage photo = SeededPhoto(37, 23, 72);
    std::mt19937 rng(9);
    for (int i = 0; i < 60; ++i)
        photo.SetRGB(int(rng() % 37), int(rng() % 23), 10, 20, 30);
    photo.SetMaskColour(10, 20, 30);
    UprightSrgb::PhotoMetadata metadata;
    metadata.orientation = 6;
    metadata.profile = AdobeCompatible();
    wxImage image = photo.Copy();
    UprightSrgb::Apply(image, wxBITMAP_TYPE_PNG, metadata, "masked.png");
    const wxImage expected = Upright(photo, 6);
    ASSERT_EQ(image.GetSize(), expected.GetSize());
    ASSERT_TRUE(image.HasMask());
    int masked = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
        {
            ASSERT_EQ(image.IsTransparent(x, y), expected.IsTransparent(x, y)) << x << "," << y;
            masked += expected.IsTransparent(x, y);
        }
    EXPECT_GT(masked, 30);
    EXPECT_GT(Compare(image, expected).mean, 1.0) << "the colours were converted";
}

TEST(UprightSrgbApply, WithoutASecondThreadOneThreadDoesTheWholeJob)
{
    // Large enough for the rows to be shared between two threads; the
    // second cannot start. Converted only, and turned and converted: the
    // same pixels as with two threads, and no word of trouble.
    const wxImage photo = SeededPhoto(301, 263, 77);
    for (const int orientation : {1, 6, 3})
    {
        SCOPED_TRACE(wxString::Format("orientation %d", orientation));
        UprightSrgb::PhotoMetadata metadata;
        metadata.orientation = orientation;
        metadata.profile = ProPhoto();
        wxImage expected = photo.Copy();
        UprightSrgb::Apply(expected, wxBITMAP_TYPE_PNG, metadata, "two threads.png");
        wxImage image = photo.Copy();
        {
            LogCapture log;
            UprightSrgb::FailThreadStartsForTesting(true);
            UprightSrgb::Apply(image, wxBITMAP_TYPE_PNG, metadata, "one thread.png");
            UprightSrgb::FailThreadStartsForTesting(false);
            EXPECT_TRUE(log.Empty()) << log.Problems();
        }
        ASSERT_EQ(image.GetSize(), expected.GetSize());
        EXPECT_EQ(Compare(image, expected).largest, 0);
        EXPECT_GT(Compare(image, Upright(photo, orientation)).mean, 1.0)
            << "the colours were converted";
    }
}

// ----------------------------------------------------------------------------
// colour profiles
// ----------------------------------------------------------------------------

namespace
{
struct ProfileCase
{
    const char* what;
    std::string (*profile)();
    const char* format;
    int largest; // error allowed in a lossless file: 8 bits in a wider space, or a table's steps
};

const ProfileCase profileCases[] = {
    {"ProPhoto", ProPhoto, "png", 8},
    {"ProPhoto", ProPhoto, "jpg", 0},
    {"ProPhoto", ProPhoto, "tif", 8},
    {"Adobe RGB compatible", AdobeCompatible, "jpg", 0},
    {"Adobe RGB compatible", AdobeCompatible, "tif", 4},
    {"wide gamut", WideGamut, "png", 8},
    {"red and green swapped", Swapped, "jpg", 0},
    {"red and green swapped", Swapped, "png", 2},
    {"red and green swapped, by a table", SwappingTableProfile, "png", 12},
    {"red and green swapped, by a table", SwappingTableProfile, "jpg", 0},
};
} // namespace

TEST_F(OpenedPhoto, AProfiledPhotoComesBackAsItsSrgbOriginal)
{
    int seed = 100;
    for (const ProfileCase& c : profileCases)
    {
        SCOPED_TRACE(wxString::Format("%s in %s", c.what, c.format));
        const wxImage original = SeededPhoto(67 + seed % 7, 43 + seed % 5, seed);
        ++seed;
        const std::string icc = c.profile();
        const wxString name = wxString("profiled.") + c.format;
        const wxImage stored = Write(ConvertedFromSrgb(original, icc), name);
        EmbedProfile(In(name), icc);
        log.Clear();
        const wxImage image = Decoded(name);
        ASSERT_TRUE(image.IsOk());
        // What LittleCMS itself makes of the stored numbers, within rounding.
        const Difference fromLcms = Compare(image, ConvertedToSrgb(stored, icc));
        EXPECT_LE(fromLcms.largest, 2) << "mean " << fromLcms.mean;
        // Read as sRGB the numbers are far off; converted, a lossless file
        // gives back the original within what 8 bits in a wider space lose.
        const Difference asStored = Compare(stored, original);
        const Difference converted = Compare(image, original);
        EXPECT_GT(asStored.mean, 4.0);
        if (c.format == std::string("jpg"))
        {
            // The noise JPEG adds to the photo is amplified by a wide space.
            EXPECT_LT(converted.mean, asStored.mean);
        }
        else
        {
            EXPECT_LT(converted.mean, 1.0);
            EXPECT_LE(converted.largest, c.largest);
        }
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
}

TEST_F(OpenedPhoto, AnSrgbProfileChangesNothing)
{
    const wxImage stored = Write(SeededPhoto(61, 39, 150), "srgb.png");
    EmbedProfile(In("srgb.png"), ProfileFile("/usr/share/color/icc/colord/sRGB.icc"));
    const wxImage image = Decoded("srgb.png");
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(Compare(image, stored).largest, 0);
}

TEST_F(OpenedPhoto, ABrokenProfileStillOpensAsStoredWithAWarning)
{
    std::mt19937 rng(11);
    std::string junk(700, '\0');
    for (char& b : junk)
        b = char(rng());
    const std::string prophoto = ProPhoto();
    const struct
    {
        const char* what;
        std::string icc;
    } cases[] = {
        {"random bytes", junk},
        {"a profile cut short", prophoto.substr(0, 200)},
        {"a profile of no colour space we convert", ProfileFile("/usr/share/color/icc/ITULab.icc")},
    };
    int seed = 160;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxImage stored = Write(SeededPhoto(57, 35, seed++), "broken.png");
        EmbedProfile(In("broken.png"), c.icc);
        log.Clear();
        const wxImage image = Decoded("broken.png");
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(Compare(image, stored).largest, 0);
        EXPECT_TRUE(log.Mentions("colour profile")) << log.Problems();
        EXPECT_TRUE(log.Mentions("profilo colore")) << log.Problems();
    }
}

// ----------------------------------------------------------------------------
// grey and CMYK JPEGs, which the toolkit's encoder cannot write
// ----------------------------------------------------------------------------

TEST_F(OpenedPhoto, GreyAndCmykJpegsStillOpen)
{
    const int w = 59, h = 37;
    const wxImage photo = SeededPhoto(w, h, 170);
    std::vector<unsigned char> grey, cmyk;
    for (int i = 0; i < w * h; ++i)
    {
        const unsigned char* p = photo.GetData() + i * 3;
        grey.push_back((unsigned char)((p[0] * 3 + p[1] * 6 + p[2]) / 10));
        const unsigned char k = 255 - std::max({p[0], p[1], p[2]}) / 2;
        cmyk.insert(cmyk.end(), {(unsigned char)(255 - p[0]), (unsigned char)(255 - p[1]),
                                 (unsigned char)(255 - p[2]), k});
    }
    ASSERT_TRUE(WriteLibjpeg(In("grey.jpg"), w, h, JpegLayout::Grey, grey, 92));
    ASSERT_TRUE(WriteLibjpeg(In("cmyk.jpg"), w, h, JpegLayout::Cmyk, cmyk, 92));
    // The same grey with a grey profile (gamma 1.0): LittleCMS's general
    // path, and the picture must stay grey.
    ASSERT_TRUE(WriteLibjpeg(In("grey-profiled.jpg"), w, h, JpegLayout::Grey, grey, 92));
    EmbedProfile(In("grey-profiled.jpg"), ProfileFile("/usr/share/color/icc/Gray.icc"));
    // CMYK with a tag: its colours are the decoder's, as before.
    ASSERT_TRUE(WriteLibjpeg(In("cmyk-tagged.jpg"), w, h, JpegLayout::Cmyk, cmyk, 92));
    TagOrientation(In("cmyk-tagged.jpg"), 8);

    for (const char* name : {"grey.jpg", "cmyk.jpg", "grey-profiled.jpg", "cmyk-tagged.jpg"})
    {
        SCOPED_TRACE(name);
        log.Clear();
        const wxImage image = Decoded(name);
        ASSERT_TRUE(image.IsOk());
        const wxImage inProcess(In(name), wxBITMAP_TYPE_JPEG);
        const bool turned = wxString(name).StartsWith("cmyk-tagged");
        EXPECT_EQ(image.GetSize(), turned ? wxSize(h, w) : wxSize(w, h));
        if (wxString(name).StartsWith("grey"))
        {
            for (int i = 0; i < w * h; ++i)
            {
                const unsigned char* p = image.GetData() + i * 3;
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << i;
            }
        }
        if (wxString(name) != "grey-profiled.jpg")
        {
            EXPECT_EQ(Compare(image, Upright(inProcess, turned ? 8 : 1)).largest, 0);
        }
        else
        {
            // Linear grey shown in sRGB: every value brighter by sRGB's curve.
            for (int i = 0; i < w * h; i += 7)
            {
                const double linear = inProcess.GetData()[i * 3] / 255.0;
                const double srgb = linear <= 0.0031308 ? 12.92 * linear
                                                        : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
                ASSERT_NEAR(image.GetData()[i * 3], srgb * 255, 2.0) << "pixel " << i;
            }
        }
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
}
