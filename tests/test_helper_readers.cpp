// What the decoding helper reads itself rather than through the toolkit:
// two-byte PNM rasters, the end of a JPEG, and a colour profile cut into
// more pieces than a profile can be.

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/DecoderClient.h"
#include "helper/DeepPnm.h"
#include "helper/JpegSegments.h"
#include "text/Messages.h"
#include "photo_files.h"
#include "test_support.h"

namespace
{
class HelperReaders : public ScratchFolderTest
{
protected:
    // note: what the status bar would say of the picture.
    bool Open(const wxString& name, wxImage& image)
    {
        Animation frames;
        return DecodeInHelper(In(name), image, frames, DecoderLimits::wallSeconds, KeepWaiting(),
                              &note) &&
               frames.empty();
    }
    wxString note;
};

// A binary PNM of random samples up to maximum, and the picture a viewer
// shows for it: each sample scaled to a byte and rounded to the nearest.
struct DeepFile
{
    std::string bytes;
    wxImage expected;
};

DeepFile MakeDeep(bool colour, int w, int h, unsigned maximum, unsigned seed,
                  const std::string& header = std::string())
{
    DeepFile file;
    file.bytes = header.empty()
                     ? std::string(colour ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                           std::to_string(h) + "\n" + std::to_string(maximum) + "\n"
                     : header;
    file.expected = wxImage(w, h, false);
    std::mt19937 rng(seed);
    // Half the samples near the ends and the halfway points of a byte's
    // steps, where rounding shows; the rest anywhere.
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
        {
            if (c > 0 && !colour)
            {
                file.expected.GetData()[3 * i + c] = file.expected.GetData()[3 * i];
                continue;
            }
            unsigned s = unsigned(rng() % (maximum + 1));
            if (rng() % 2)
            {
                const double half = (double(rng() % 255) + 0.5) * maximum / 255.0;
                s = unsigned(std::min<double>(maximum, std::max(0.0, half + int(rng() % 3) - 1)));
            }
            file.bytes += char(s >> 8);
            file.bytes += char(s & 255);
            file.expected.GetData()[3 * i + c] =
                (unsigned char)std::floor(double(s) * 255.0 / maximum + 0.5);
        }
    return file;
}
} // namespace

TEST_F(HelperReaders, TwoByteGreyAndColourPnmOpenAsTheirSamplesRounded)
{
    const struct
    {
        bool colour;
        unsigned maximum;
        int w, h;
    } cases[] = {
        {true, 65535, 37, 23}, {false, 65535, 41, 19}, {true, 1023, 17, 29},
        {false, 4095, 13, 11}, {true, 256, 23, 7},     {false, 257, 9, 31},
    };
    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.colour ? "P6" : "P5") << " maximum " << c.maximum);
        const DeepFile file = MakeDeep(c.colour, c.w, c.h, c.maximum, seed++);
        WriteBytes(In("deep.ppm"), file.bytes);
        wxImage image;
        log.Clear();
        ASSERT_TRUE(Open("deep.ppm", image)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        ASSERT_EQ(image.GetSize(), wxSize(c.w, c.h));
        EXPECT_EQ(Compare(image, file.expected).largest, 0);
    }
}

TEST_F(HelperReaders, ACommentAnywhereInTheHeaderAndAShortRaster)
{
    // A comment before the maximum value, as some writers put one.
    const DeepFile commented =
        MakeDeep(true, 5, 4, 65535, 7, "P6\n# scanner\n5 4# sixteen bits\n65535\n");
    WriteBytes(In("commented.ppm"), commented.bytes);
    wxImage image;
    ASSERT_TRUE(Open("commented.ppm", image)) << log.Problems();
    EXPECT_EQ(Compare(image, commented.expected).largest, 0);
    EXPECT_TRUE(log.Empty()) << log.Problems();

    // Cut in the third row: the rows read are right, the rest mid grey, and
    // the user is told.
    const DeepFile whole = MakeDeep(false, 6, 5, 65535, 8);
    const size_t headerLength = whole.bytes.size() - 6 * 5 * 2;
    WriteBytes(In("cut.pgm"), whole.bytes.substr(0, headerLength + 6 * 2 * 2 + 5));
    ASSERT_TRUE(Open("cut.pgm", image)) << log.Problems();
    EXPECT_EQ(note, Messages::Say(Messages::EndsEarly));
    EXPECT_TRUE(log.Empty()) << log.Problems();
    ASSERT_EQ(image.GetSize(), wxSize(6, 5));
    EXPECT_EQ(Compare(image.GetSubImage(wxRect(0, 0, 6, 2)),
                      whole.expected.GetSubImage(wxRect(0, 0, 6, 2)))
                  .largest,
              0);
    for (int x = 3; x < 6; ++x)
        EXPECT_EQ(image.GetRed(x, 2), 127) << x;
    EXPECT_EQ(image.GetRed(5, 4), 127);
}

TEST(DeepPnm, MalformedHeadersAreRefusedWithACauseAndOthersLeftToTheToolkit)
{
    using DeepPnm::Result;
    const struct
    {
        const char* what;
        std::string bytes;
        Result result;
    } cases[] = {
        {"no width", "P6\n0 5\n65535\n", Result::Malformed},
        {"no height", "P5\n5 0\n65535\n", Result::Malformed},
        {"maximum past two bytes", "P6\n5 5\n65536\n", Result::Malformed},
        {"maximum far past", "P6 5 5 4000000000\n", Result::Malformed},
        {"no maximum", "P6\n5 5\n", Result::Malformed},
        {"nothing after the maximum", "P6 5 5 65535", Result::Malformed},
        {"a letter after the maximum", "P6 5 5 65535x", Result::Malformed},
        {"a width of eleven digits", "P6\n99999999999 5\n65535\n", Result::Malformed},
        {"past the pixel bound", "P5\n100000 100000\n65535\n", Result::Malformed},
        {"a comment to the end", "P6\n5 5\n# and nothing more", Result::Malformed},
        {"minus signs", "P6\n-5 5\n65535\n", Result::Malformed},
        {"one byte a sample", "P6\n5 5\n255\n", Result::NotDeep},
        {"one byte, a comment right after a number", "P6\n5#five\n5 255\n", Result::NotDeep},
        {"one byte, a comment", "P5 # grey\n5 5 200\n", Result::NotDeep},
        {"plain text PNM", "P3\n5 5\n65535\n", Result::NotDeep},
        {"bitmap PNM", "P4\n5 5\n", Result::NotDeep},
        {"a GIF", "GIF89a\x05\x00\x05\x00", Result::NotDeep},
        {"empty", "", Result::NotDeep},
    };
    for (const auto& c : cases)
    {
        wxMemoryInputStream in(c.bytes.data(), c.bytes.size());
        wxImage image;
        wxString problem;
        const Result got = DeepPnm::Read(in, std::uint64_t(1) << 28, image, problem);
        EXPECT_EQ(int(got), int(c.result)) << c.what;
        EXPECT_FALSE(image.IsOk()) << c.what;
        EXPECT_EQ(problem.empty(), c.result != Result::Malformed) << c.what << ": " << problem;
    }
}

namespace
{
// A two-byte PNM made as it is read, cut after a number of its raster's
// bytes, that remembers the largest read asked of it.
class MadeDeepPnm : public wxInputStream
{
public:
    MadeDeepPnm(bool colour, size_t w, size_t h, unsigned maximum, size_t rasterBytes)
        : m_header(std::string(colour ? "P6" : "P5") + " " + std::to_string(w) + " " +
                   std::to_string(h) + " " + std::to_string(maximum) + "\n"),
          m_maximum(maximum), m_end(m_header.size() + rasterBytes)
    {
    }

    // Sample i of the raster: seeded noise over the whole range.
    unsigned Sample(size_t i) const
    {
        std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        return unsigned((x ^ x >> 32) % (m_maximum + 1));
    }

    size_t largestRead = 0;

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        largestRead = std::max(largestRead, size);
        unsigned char* out = static_cast<unsigned char*>(buffer);
        size_t n = 0;
        for (; n < size && m_at < m_end; ++n, ++m_at)
        {
            if (m_at < m_header.size())
                out[n] = (unsigned char)m_header[m_at];
            else
            {
                const size_t byte = m_at - m_header.size();
                const unsigned s = Sample(byte / 2);
                out[n] = (unsigned char)(byte % 2 ? s & 255 : s >> 8);
            }
        }
        if (n == 0)
            m_lasterror = wxSTREAM_EOF;
        return n;
    }

private:
    std::string m_header;
    unsigned m_maximum;
    size_t m_end, m_at = 0;
};
} // namespace

TEST(DeepPnm, ARasterIsReadInPiecesOfAFixedSizeWhateverTheWidth)
{
    const struct
    {
        const char* what;
        bool colour;
        size_t w, h;
        unsigned maximum;
        size_t cutAt; // raster bytes; 0 for whole
    } cases[] = {
        {"one row of four million colour pixels", true, (size_t(1) << 22) + 3, 1, 65535, 0},
        {"grey rows of an odd width", false, 70001, 3, 1023, 0},
        {"colour cut inside a sample, past a piece", true, 50003, 2, 4095, 65536 * 2 + 1},
        {"grey cut in its first row", false, 300007, 2, 257, 99999},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t channels = c.colour ? 3 : 1;
        const size_t rasterBytes = c.w * c.h * channels * 2;
        MadeDeepPnm in(c.colour, c.w, c.h, c.maximum, c.cutAt ? c.cutAt : rasterBytes);
        wxImage image;
        wxString problem;
        const DeepPnm::Result read = DeepPnm::Read(in, std::uint64_t(1) << 28, image, problem);
        EXPECT_EQ(int(read), int(c.cutAt ? DeepPnm::Result::EndsEarly : DeepPnm::Result::Decoded));
        ASSERT_TRUE(image.IsOk()) << problem;
        ASSERT_EQ(image.GetSize(), wxSize(int(c.w), int(c.h)));
        // Working memory beside the picture: a piece, not a row.
        EXPECT_LE(in.largestRead, size_t(1) << 16);

        const size_t samplesRead = c.cutAt ? c.cutAt / 2 : c.w * c.h * channels;
        const unsigned char* data = image.GetData();
        size_t wrong = 0;
        for (size_t i = 0; i < c.w * c.h * channels; ++i)
        {
            const int expected =
                i < samplesRead ? int(std::floor(double(in.Sample(i)) * 255.0 / c.maximum + 0.5))
                                : int(std::floor(double(c.maximum / 2) * 255.0 / c.maximum + 0.5));
            for (size_t k = 0; k < 3 / channels; ++k)
                wrong += data[i * (3 / channels) + k] != expected;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(HelperReaders, AMalformedTwoBytePnmIsRefusedWithItsCause)
{
    WriteBytes(In("bad.ppm"), "P6\n5 5\n70000\n" + std::string(150, '\x40'));
    wxImage image;
    EXPECT_FALSE(Open("bad.ppm", image));
    EXPECT_FALSE(image.IsOk());
    EXPECT_TRUE(log.Mentions("damaged")) << log.Problems();
    EXPECT_TRUE(log.Mentions("70000")) << log.Problems();
}

// ----------------------------------------------------------------------------
// the end of a JPEG
// ----------------------------------------------------------------------------

namespace
{
// A JPEG with an APP1 segment that holds end markers of its own, as an
// embedded thumbnail does.
std::string JpegWithThumbnailMarkers(const wxImage& photo)
{
    const std::string jpeg = EncodeJpeg(photo, 90);
    static const char bytes[] = "Exif\0\0\xFF\xD8 thumbnail \xFF\xD9\xFF\xD9";
    const std::string payload(bytes, sizeof bytes - 1);
    const std::string segment = std::string("\xFF\xE1") + char((payload.size() + 2) >> 8) +
                                char((payload.size() + 2) & 255) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}
} // namespace

TEST_F(HelperReaders, AJpegThatEndsEarlyOpensAndSaysSo)
{
    const wxImage photo = SeededPhoto(163, 121, 5);
    const std::string jpeg = JpegWithThumbnailMarkers(photo);
    const struct
    {
        const char* what;
        std::string bytes;
        bool early;
    } cases[] = {
        {"whole", jpeg, false},
        {"with bytes after its end", jpeg + std::string(300, '\x5A'), false},
        {"cut at two thirds", jpeg.substr(0, jpeg.size() * 2 / 3), true},
        {"cut just after the thumbnail", jpeg.substr(0, jpeg.find("\xFF\xD9\xFF\xD9") + 700), true},
        {"without its end marker", jpeg.substr(0, jpeg.size() - 2), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(In("photo.jpg"), c.bytes);
        log.Clear();
        wxImage image;
        ASSERT_TRUE(Open("photo.jpg", image)) << log.Problems();
        EXPECT_EQ(image.GetSize(), photo.GetSize());
        // Told in the status bar, not as a warning to dismiss.
        EXPECT_EQ(note, c.early ? Messages::Say(Messages::EndsEarly) : wxString()) << note;
        EXPECT_TRUE(log.Empty()) << log.Problems();

        wxMemoryInputStream in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(JpegSegments::EndsEarly(in), c.early);
    }
}

// ----------------------------------------------------------------------------
// a colour profile in thousands of pieces
// ----------------------------------------------------------------------------

namespace
{
// count pieces of a profile, 1000 bytes each, none claiming to be the
// last, each after between and named name.
std::string ProfilePieces(int count, const std::string& between, const std::string& name)
{
    std::string pieces;
    const std::string filler(1000 - name.size() - 2, '\x33');
    for (int i = 0; i < count; ++i)
    {
        const std::string data = name + char(1 + i % 255) + char(0) + filler;
        pieces += between + "\xFF\xE2" + char((data.size() + 2) >> 8) +
                  char((data.size() + 2) & 255) + data;
    }
    return pieces;
}

size_t CountedPieces(const std::string& bytes)
{
    return JpegSegments::IccPieces(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size());
}

// Exiv2 reads on past bytes other than 0xFF between segments, and knows a
// piece by its first eleven letters, whatever the twelfth.
struct PiecesCase
{
    const char* what;
    std::string between, name;
};
const PiecesCase piecesCases[] = {
    {"named in full, back to back", "", std::string("ICC_PROFILE", 12)},
    {"a byte other than 0xFF before each", std::string(1, '\0'), std::string("ICC_PROFILE", 12)},
    {"two such bytes before each", "\x5A\x01", std::string("ICC_PROFILE", 12)},
    {"named with a twelfth letter", "", "ICC_PROFILEX"},
};
} // namespace

TEST_F(HelperReaders, AProfileInThousandsOfPiecesOpensAtOnceWithoutIt)
{
    const wxImage photo = SeededPhoto(64, 48, 9);
    WriteBytes(In("pieces.jpg"), EncodeJpeg(photo, 92));
    TagOrientation(In("pieces.jpg"), 6);
    const std::string tagged = ReadAll(In("pieces.jpg"));
    for (const PiecesCase& c : piecesCases)
    {
        SCOPED_TRACE(c.what);
        // 20000 pieces, joined by Exiv2 one by one into a copy of all
        // before: 200 GB of copying.
        const std::string bytes =
            tagged.substr(0, 2) + ProfilePieces(20000, c.between, c.name) + tagged.substr(2);
        EXPECT_GE(CountedPieces(bytes), 20000u);
        WriteBytes(In("pieces.jpg"), bytes);

        log.Clear();
        const auto started = std::chrono::steady_clock::now();
        wxImage image;
        ASSERT_TRUE(Open("pieces.jpg", image)) << log.Problems();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 5.0);
        // Still turned upright, as its tag says; the profile left aside with a word.
        EXPECT_EQ(image.GetSize(), wxSize(48, 64));
        EXPECT_TRUE(log.Mentions("cannot be used")) << log.Problems();
        EXPECT_TRUE(log.Mentions("non si può usare")) << log.Problems();
    }
}

TEST(JpegSegments, PiecesAreCountedAsExivJoinsThemAndTheirHeaderIsOneSegment)
{
    const std::string jpeg = EncodeJpeg(SeededPhoto(37, 29, 12), 90);
    const std::string exif = std::string("\xFF\xE1\x00\x10", 4) + std::string("Exif\0\0", 6) +
                             std::string("\x4D\x4D\x00\x2A\x00\x00\x00\x08", 8);
    // A header far longer than one segment: comments of 60000 bytes.
    std::string comments;
    for (int i = 0; i < 40; ++i)
        comments += "\xFF\xFE\xEA\x62" + std::string(60000, char('a' + i % 26));
    EXPECT_EQ(CountedPieces(jpeg), 0u);
    for (const PiecesCase& c : piecesCases)
    {
        SCOPED_TRACE(c.what);
        for (const int count : {1, 3, 255, 256, 3000})
        {
            const std::string bytes =
                jpeg.substr(0, 2) + ProfilePieces(count, c.between, c.name) + jpeg.substr(2);
            EXPECT_EQ(CountedPieces(bytes), size_t(count)) << count;
        }
        const std::string bytes = jpeg.substr(0, 2) + comments +
                                  ProfilePieces(300, c.between, c.name) + exif + comments +
                                  jpeg.substr(2);
        // Only the Exif segment, whatever comes before and after it.
        const std::string header = JpegSegments::HeaderWithoutIcc(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(header == "\xFF\xD8" + exif + "\xFF\xD9") << header.size() << " bytes";
    }
}
