// HEIF and AVIF pictures as browsers show them, through the helper: HDR
// (PQ, HLG) mapped into sRGB's range, and deep pictures with a mirror
// opened and turned as their container says. Every file is made here, with
// the encoders' command-line tools.

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/DecoderClient.h"
#include "heif_files.h"
#include "photo_files.h"
#include "test_support.h"
#include "text/Messages.h"

namespace
{
std::string Path(const wxString& path)
{
    return std::string(path.fn_str());
}

// Peak signal to noise ratio of b against a, over the colour samples, in dB.
double Psnr(const wxImage& a, const wxImage& b)
{
    if (a.GetSize() != b.GetSize())
        return 0;
    const size_t n = size_t(a.GetWidth()) * a.GetHeight() * 3;
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = double(a.GetData()[i]) - b.GetData()[i];
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

double SrgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// SMPTE ST 2084's inverse EOTF, written out here apart from the helper's.
double PqOf(double nits)
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// BT.2100's HLG OETF.
double HlgOf(double scene)
{
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : a * std::log(12 * scene - b) + c;
}

enum class Curve
{
    Pq,
    Hlg
};

// An sRGB picture as an HDR file holds it: its white at 203 cd/m2, in
// BT.2020's primaries, through PQ or HLG (on the 1000 cd/m2 display HLG
// means), at 16 bits. Pixels inside highlight are made brighter than
// white, at highlightNits.
std::vector<std::uint16_t> AsHdr(const wxImage& sdr, Curve curve, const wxRect& highlight = {},
                                 double highlightNits = 0)
{
    // BT.2087's BT.709 to BT.2020 matrix, on linear light.
    const double m[9] = {0.6274, 0.3293, 0.0433, 0.0691, 0.9195, 0.0114, 0.0164, 0.0880, 0.8956};
    std::vector<std::uint16_t> out;
    for (int y = 0; y < sdr.GetHeight(); ++y)
        for (int x = 0; x < sdr.GetWidth(); ++x)
        {
            const double lin[3] = {SrgbToLinear(sdr.GetRed(x, y) / 255.0),
                                   SrgbToLinear(sdr.GetGreen(x, y) / 255.0),
                                   SrgbToLinear(sdr.GetBlue(x, y) / 255.0)};
            const double scale = highlight.Contains(x, y) ? highlightNits : 203;
            double nits[3];
            for (int c = 0; c < 3; ++c)
                nits[c] =
                    scale * (m[c * 3] * lin[0] + m[c * 3 + 1] * lin[1] + m[c * 3 + 2] * lin[2]);
            // HLG: the OOTF undone (display light to scene light) first.
            const double yd = 0.2627 * nits[0] + 0.6780 * nits[1] + 0.0593 * nits[2];
            for (int c = 0; c < 3; ++c)
            {
                double e = 0;
                if (curve == Curve::Pq)
                    e = PqOf(nits[c]);
                else if (yd > 0)
                    e = HlgOf(nits[c] / 1000 / std::pow(yd / 1000, 0.2 / 1.2));
                out.push_back(std::uint16_t(std::lround(std::clamp(e, 0.0, 1.0) * 65535)));
            }
        }
    return out;
}

// The file with its item property associations moved: each association of
// an item with a property of type from becomes one with the first property
// of type to, for the primary item (primary) or for the others.
std::string PropertyMoved(std::string file, bool primary, const std::string& from,
                          const std::string& to)
{
    const auto u32 = [&file](size_t at)
    {
        return std::uint32_t((unsigned char)file[at]) << 24 |
               std::uint32_t((unsigned char)file[at + 1]) << 16 |
               std::uint32_t((unsigned char)file[at + 2]) << 8 | (unsigned char)file[at + 3];
    };
    const size_t pitm = file.find("pitm"), ipco = file.find("ipco"), ipma = file.find("ipma");
    if (pitm == std::string::npos || ipco == std::string::npos || ipma == std::string::npos)
        return std::string();
    const unsigned primaryId = (unsigned char)file[pitm + 8] << 8 | (unsigned char)file[pitm + 9];
    std::vector<std::string> types; // the properties, numbered from 1
    for (size_t at = ipco + 4; at < ipco - 4 + u32(ipco - 4); at += u32(at))
        types.push_back(file.substr(at + 4, 4));
    const auto number = [&types](const std::string& type)
    { return int(std::find(types.begin(), types.end(), type) - types.begin()) + 1; };
    // Version 0, one byte a property: as avifenc writes it.
    size_t q = ipma + 12;
    for (std::uint32_t e = u32(ipma + 8); e > 0; --e)
    {
        const unsigned item = (unsigned char)file[q] << 8 | (unsigned char)file[q + 1];
        const int count = (unsigned char)file[q + 2];
        q += 3;
        for (int k = 0; k < count; ++k, ++q)
        {
            const int index = file[q] & 0x7f;
            if ((item == primaryId) == primary && index >= 1 && index <= int(types.size()) &&
                types[size_t(index - 1)] == from)
                file[q] = char((file[q] & 0x80) | number(to));
        }
    }
    return file;
}

// The photo's samples, each on the toolkit's picture.
class HeifAsBrowsers : public ScratchFolderTest
{
protected:
    bool Open(const wxString& name, wxImage& image, wxString* note = nullptr)
    {
        Animation frames;
        log.Clear();
        return DecodeInHelper(In(name), image, frames, 25, KeepWaiting(), note);
    }
};
} // namespace

TEST_F(HeifAsBrowsers, AnHdrPictureComesBackCloseToTheStandardRangePictureItWasMadeFrom)
{
    // A photo made HDR (white at 203 cd/m2, BT.2020), then opened: within a
    // few dB of the photo, as close nearly as the photo itself stored as an
    // 8-bit file with the same encoder, and the status bar told so. With
    // highlights brighter than white, they roll off into the top of the
    // range, above the photo's white, which stays near white.
    const struct
    {
        const char* name;
        Curve curve;
        std::vector<std::string> options;
        double highlightNits;
    } cases[] = {
        {"PQ 10-bit 4:4:4", Curve::Pq, {"-d", "10", "-y", "444", "--cicp", "9/16/9"}, 0},
        {"PQ 12-bit 4:2:0", Curve::Pq, {"-d", "12", "-y", "420", "--cicp", "9/16/9"}, 0},
        {"HLG 10-bit 4:4:4", Curve::Hlg, {"-d", "10", "-y", "444", "--cicp", "9/18/9"}, 0},
        {"HLG 12-bit 4:2:2", Curve::Hlg, {"-d", "12", "-y", "422", "--cicp", "9/18/9"}, 0},
        {"PQ with highlights of 1000 cd/m2",
         Curve::Pq,
         {"-d", "10", "-y", "444", "--cicp", "9/16/9"},
         1000},
        {"HLG with highlights of 800 cd/m2",
         Curve::Hlg,
         {"-d", "10", "-y", "444", "--cicp", "9/18/9"},
         800},
    };
    unsigned seed = 2800;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int w = 71, h = 53;
        wxImage photo = SeededPhoto(w, h, ++seed);
        // A patch of the page's white.
        const wxRect white(6, 30, 10, 8);
        photo.SetRGB(white, 255, 255, 255);
        const wxRect highlight = c.highlightNits > 0 ? wxRect(30, 20, 12, 10) : wxRect();
        ASSERT_TRUE(
            WriteDeepPng(In("hdr.png"), w, h, AsHdr(photo, c.curve, highlight, c.highlightNits)));
        ASSERT_TRUE(photo.SaveFile(In("sdr.png"), wxBITMAP_TYPE_PNG));
        std::vector<std::string> hdr = {"avifenc", "-s", "9", "--min", "0", "--max", "2"};
        hdr.insert(hdr.end(), c.options.begin(), c.options.end());
        std::vector<std::string> sdr(hdr.begin(), hdr.end() - 2); // no code points
        hdr.insert(hdr.end(), {Path(In("hdr.png")), Path(In("hdr.avif"))});
        sdr[std::find(sdr.begin(), sdr.end(), "-d") - sdr.begin() + 1] = "8";
        sdr.insert(sdr.end(), {Path(In("sdr.png")), Path(In("sdr.avif"))});
        ASSERT_TRUE(RunTool(hdr));
        ASSERT_TRUE(RunTool(sdr));

        wxImage image, twin;
        wxString note, twinNote;
        ASSERT_TRUE(Open("hdr.avif", image, &note)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(note, Messages::Say(Messages::HdrInStandardRange));
        ASSERT_TRUE(Open("sdr.avif", twin, &twinNote)) << log.Problems();
        EXPECT_TRUE(twinNote.empty());
        ASSERT_EQ(image.GetSize(), photo.GetSize());
        if (c.highlightNits == 0)
        {
            const double psnr = Psnr(photo, image), twinPsnr = Psnr(photo, twin);
            EXPECT_GT(psnr, twinPsnr - 4.0);
            continue;
        }
        // The highlights white, and brighter than the page's white; outside
        // them the photo still, a little dimmed near white.
        const wxImage outside = photo.GetSubImage(wxRect(0, 0, w, 18));
        EXPECT_GT(Psnr(outside, image.GetSubImage(wxRect(0, 0, w, 18))), 26.0);
        int brightest = 0, whitest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const int top =
                    std::max({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)});
                if (highlight.Contains(x, y))
                    brightest = std::max(brightest, top);
                else if (white.Contains(x, y))
                    whitest = std::max(whitest, top);
            }
        EXPECT_GE(brightest, 250);
        EXPECT_GT(brightest, whitest);
        EXPECT_GT(whitest, 200) << "diffuse white stays near white";
    }
}

TEST_F(HeifAsBrowsers, ADeepPictureWithAMirrorOpensAsItsEightBitTwinDoes)
{
    // libheif 1.15 cannot mirror planes of more than 8 bits: the helper
    // turns the picture itself, in the container's order. What comes back
    // is exactly the untransformed file's picture turned by the toolkit, and
    // its 8-bit twin's give or take the depth.
    const struct
    {
        const char* name;
        const char* depth;
        std::vector<std::string> transforms; // avifenc's options
        bool alpha;
        const char* chroma;
    } cases[] = {
        {"10-bit mirrored top to bottom", "10", {"--imir", "0"}, false, "444"},
        {"10-bit mirrored left to right, 4:2:0", "10", {"--imir", "1"}, false, "420"},
        {"12-bit turned and mirrored", "12", {"--irot", "1", "--imir", "1"}, false, "444"},
        {"10-bit cropped, turned and mirrored",
         "10",
         {"--crop", "5,3,51,37", "--irot", "3", "--imir", "0"},
         false,
         "444"},
        {"10-bit with alpha, mirrored", "10", {"--imir", "1"}, true, "444"},
    };
    unsigned seed = 2850;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxImage photo = PhotoLike(67, 45, ++seed, c.alpha);
        ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
        const auto make = [&](const char* depth, bool transformed, const char* file)
        {
            std::vector<std::string> argv = {"avifenc", "-s", "9",   "--min", "0",     "--max",
                                             "0",       "-d", depth, "-y",    c.chroma};
            if (transformed)
                argv.insert(argv.end(), c.transforms.begin(), c.transforms.end());
            argv.insert(argv.end(), {Path(In("photo.png")), Path(In(file))});
            return RunTool(argv);
        };
        ASSERT_TRUE(make(c.depth, true, "deep.avif"));
        ASSERT_TRUE(make(c.depth, false, "plain.avif"));
        ASSERT_TRUE(make("8", true, "twin.avif"));

        wxImage deep, plain, twin;
        ASSERT_TRUE(Open("deep.avif", deep)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        ASSERT_TRUE(Open("plain.avif", plain)) << log.Problems();
        ASSERT_TRUE(Open("twin.avif", twin)) << log.Problems();

        // The container's transforms, in avifenc's order: crop, turn, mirror.
        wxImage expected = plain;
        for (size_t i = 0; i < c.transforms.size(); i += 2)
        {
            const std::string& option = c.transforms[i];
            const std::string& value = c.transforms[i + 1];
            if (option == "--crop")
            {
                int x = 0, y = 0, cw = 0, ch = 0;
                ASSERT_EQ(std::sscanf(value.c_str(), "%d,%d,%d,%d", &x, &y, &cw, &ch), 4);
                expected = expected.GetSubImage(wxRect(x, y, cw, ch));
            }
            else if (option == "--irot")
                for (int k = 0; k < std::stoi(value); ++k)
                    expected = expected.Rotate90(false);
            else
                expected = expected.Mirror(value == "1");
        }
        ASSERT_EQ(deep.GetSize(), expected.GetSize());
        ASSERT_EQ(deep.GetSize(), twin.GetSize());
        ASSERT_EQ(deep.HasAlpha(), c.alpha);
        EXPECT_EQ(Compare(deep, expected).largest, 0);
        if (c.alpha)
        {
            EXPECT_EQ(0, std::memcmp(deep.GetAlpha(), expected.GetAlpha(),
                                     size_t(deep.GetWidth()) * deep.GetHeight()));
        }
        const Difference fromTwin = Compare(deep, twin);
        EXPECT_LT(fromTwin.mean, 1.0) << fromTwin.largest;
    }

    // A mirror on the alpha alone, which libheif cannot apply to its deep
    // planes and the helper does not turn (the picture has none): the file
    // cannot be read here, which is no damage and no "not a picture".
    const std::string mirrored = ReadAll(In("deep.avif")); // the last row's: alpha, mirrored
    const std::string onAlpha =
        PropertyMoved(PropertyMoved(mirrored, false, "pixi", "imir"), true, "imir", "ispe");
    ASSERT_FALSE(onAlpha.empty());
    ASSERT_NE(onAlpha, mirrored);
    WriteBytes(In("mirrored alpha.avif"), onAlpha);
    wxImage image(1, 1);
    EXPECT_FALSE(Open("mirrored alpha.avif", image));
    // Both halves, each naming the file, libheif's words between.
    const Messages::Text& said = Messages::TextOf(Messages::CannotBeReadHere);
    const wxString file = In("mirrored alpha.avif");
    EXPECT_TRUE(log.Mentions(wxString::Format(wxString(said.english).BeforeFirst('('), file)))
        << log.Problems();
    EXPECT_TRUE(log.Mentions(wxString::Format(wxString(said.italian).BeforeFirst('('), file)))
        << log.Problems();
    EXPECT_TRUE(log.Mentions("mirror")) << log.Problems();
    EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message: " << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(1, 1));
}

namespace
{
std::uint32_t U32(const std::string& file, size_t at)
{
    return std::uint32_t((unsigned char)file[at]) << 24 |
           std::uint32_t((unsigned char)file[at + 1]) << 16 |
           std::uint32_t((unsigned char)file[at + 2]) << 8 | (unsigned char)file[at + 3];
}

void SetU32(std::string& file, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        file[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The file (as avifenc writes it: the meta box before the coded data) with
// bytes put at the end of its property box: the meta and property boxes
// grown, the item locations past them moved on. Empty when it cannot.
std::string InProperties(std::string file, const std::string& bytes)
{
    const size_t meta = file.find("meta") - 4, iprp = file.find("iprp") - 4,
                 iloc = file.find("iloc") - 4;
    if (file.find("meta") == std::string::npos || file.find("iprp") == std::string::npos ||
        file.find("iloc") == std::string::npos)
        return std::string();
    const std::uint32_t delta = std::uint32_t(bytes.size());
    // The item locations: version 0 or 1, offsets of 0, 4 or 8 bytes.
    const int version = (unsigned char)file[iloc + 8];
    const int offsetSize = (unsigned char)file[iloc + 12] >> 4,
              lengthSize = (unsigned char)file[iloc + 12] & 15,
              baseSize = (unsigned char)file[iloc + 13] >> 4,
              indexSize = version == 1 ? (unsigned char)file[iloc + 13] & 15 : 0;
    if (version > 1 || offsetSize != 4 || (baseSize != 0 && baseSize != 4))
        return std::string();
    size_t q = iloc + 16;
    for (unsigned items = (unsigned char)file[iloc + 14] << 8 | (unsigned char)file[iloc + 15];
         items > 0; --items)
    {
        q += 2; // item
        const int method = version == 1 ? (unsigned char)file[q + 1] & 15 : 0;
        q += version == 1 ? 4 : 2; // construction method, data reference
        if (baseSize == 4 && method == 0)
            SetU32(file, q, U32(file, q) + delta);
        q += size_t(baseSize);
        unsigned extents = (unsigned char)file[q] << 8 | (unsigned char)file[q + 1];
        q += 2;
        for (; extents > 0; --extents)
        {
            q += size_t(indexSize);
            if (baseSize == 0 && method == 0)
                SetU32(file, q, U32(file, q) + delta);
            q += size_t(offsetSize + lengthSize);
        }
    }
    const size_t end = iprp + U32(file, iprp);
    SetU32(file, meta, U32(file, meta) + delta);
    SetU32(file, iprp, U32(file, iprp) + delta);
    file.insert(end, bytes);
    return file;
}

// The number (from 1) of the first property of type in the file.
int PropertyNumber(const std::string& file, const std::string& type)
{
    const size_t ipco = file.find("ipco");
    int number = 1;
    for (size_t at = ipco + 4; at < ipco - 4 + U32(file, ipco - 4); at += U32(file, at), ++number)
        if (file.substr(at + 4, 4) == type)
            return number;
    return 0;
}

// A second association box: the primary item with count associations to
// the property numbered property.
std::string SecondAssociations(const std::string& file, int count, int property)
{
    const size_t pitm = file.find("pitm");
    std::string box(8 + 4 + 4 + 3, '\0');
    SetU32(box, 0, std::uint32_t(box.size() + size_t(count)));
    box.replace(4, 4, "ipma");
    SetU32(box, 12, 1);
    box[16] = file[pitm + 8];
    box[17] = file[pitm + 9];
    box[18] = char(count);
    box.append(size_t(count), char(property));
    return InProperties(file, box);
}
} // namespace

TEST_F(HeifAsBrowsers, TransformsAreReadAsLibheifReadsThemAndNeverTwice)
{
    // A deep picture with a mirror, which the helper turns itself: only
    // the first association box counts, as for libheif; a file naming one
    // transform twice for its picture is damaged.
    const wxImage photo = PhotoLike(45, 31, 2870, false);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "--min", "0", "--max", "0", "-d", "10", "-y", "444",
                         "--imir", "1", Path(In("photo.png")), Path(In("mirrored.avif"))}));
    const std::string file = ReadAll(In("mirrored.avif"));
    const int imir = PropertyNumber(file, "imir");
    ASSERT_GT(imir, 0);
    wxImage mirrored;
    ASSERT_TRUE(Open("mirrored.avif", mirrored)) << log.Problems();

    const struct
    {
        const char* name;
        std::string bytes;
        bool opens; // as mirrored.avif, or else damaged
    } cases[] = {
        {"a second association box of 255 mirrors", SecondAssociations(file, 255, imir), true},
        {"a second association box of 1 mirror", SecondAssociations(file, 1, imir), true},
        {"the mirror given twice", PropertyMoved(file, true, "pixi", "imir"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_NE(c.bytes, file);
        WriteBytes(In("made.avif"), c.bytes);
        wxImage image(1, 1);
        const bool opened = Open("made.avif", image);
        EXPECT_EQ(opened, c.opens) << log.Problems();
        if (c.opens)
        {
            EXPECT_TRUE(log.Empty()) << log.Problems();
            ASSERT_EQ(image.GetSize(), mirrored.GetSize());
            EXPECT_EQ(Compare(image, mirrored).largest, 0);
            continue;
        }
        const Messages::Text& said = Messages::TextOf(Messages::Damaged);
        EXPECT_TRUE(log.Mentions(
            wxString::Format(wxString(said.english).BeforeFirst('('), In("made.avif"))))
            << log.Problems();
        EXPECT_TRUE(log.Mentions("a transform given twice")) << log.Problems();
    }
}

TEST_F(HeifAsBrowsers, AFractionalCropOfADeepMirrorFallsWhereLibheifPutsItsTwins)
{
    // The crop's fractions rounded as libheif rounds them (which turns the
    // 8-bit twin itself): the same size, the same place.
    const struct
    {
        const char* name;
        std::int32_t horizontal[2], vertical[2]; // the centre's offsets
    } cases[] = {
        {"top edge at three quarters", {1, 3}, {1, 4}},
        {"left edge a quarter before the picture", {-55, 4}, {3, 2}},
        {"both a half", {-1, 2}, {-1, 2}},
    };
    const wxImage photo = PhotoLike(67, 45, 2890, false);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* depth : {"10", "8"})
        {
            const std::string file = std::string(depth) + ".avif";
            ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "--min", "0", "--max", "0", "-d", depth,
                                 "-y", "444", "--crop", "10,6,40,30", "--imir", "1",
                                 Path(In("photo.png")), Path(In(file))}));
            std::string bytes = ReadAll(In(file));
            const size_t clap = bytes.find("clap");
            ASSERT_NE(clap, std::string::npos);
            const std::int32_t fractions[8] = {
                40, 1, 30, 1, c.horizontal[0], c.horizontal[1], c.vertical[0], c.vertical[1]};
            for (int i = 0; i < 8; ++i)
                SetU32(bytes, clap + 4 + 4 * size_t(i), std::uint32_t(fractions[i]));
            WriteBytes(In(file), bytes);
        }
        wxImage deep, twin;
        ASSERT_TRUE(Open("10.avif", deep)) << log.Problems();
        ASSERT_TRUE(Open("8.avif", twin)) << log.Problems();
        ASSERT_EQ(deep.GetSize(), twin.GetSize());
        const Difference fromTwin = Compare(deep, twin);
        EXPECT_LT(fromTwin.mean, 1.0) << fromTwin.largest;
    }
}
