// A JPEG decoded reduced for a caller that shrinks it anyway: what comes of
// it once scaled to the target is what the window's full decode gives.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode/DecoderClient.h"
#include "helper/ReducedJpeg.h"
#include "scale/ScaleEngine.h"
#include "scale/ScaleMath.h"
#include "photo_files.h"
#include "test_support.h"

namespace
{
using Layout = JpegLayout;

// Writes image as a JPEG of that layout with libjpeg, which the toolkit's
// encoder cannot choose.
void WriteJpeg(const wxString& path, const wxImage& image, Layout layout)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    const bool grey = layout == Layout::Grey, cmyk = layout == Layout::Cmyk;
    std::vector<unsigned char> samples;
    for (int i = 0; i < w * h && (grey || cmyk); ++i)
    {
        const unsigned char* p = image.GetData() + size_t(i) * 3;
        if (grey)
            samples.push_back((unsigned char)((p[0] * 3 + p[1] * 6 + p[2]) / 10));
        else
            samples.insert(samples.end(), {p[0], p[1], p[2], 200});
    }
    if (!grey && !cmyk)
        samples.assign(image.GetData(), image.GetData() + size_t(w) * h * 3);
    ASSERT_TRUE(WriteLibjpeg(path, w, h, layout, samples)) << path;
}

using TargetRule = ScaleMath::Target (*)(const wxSize&);

ScaleMath::Target Web(const wxSize& size)
{
    return ScaleMath::WebSize(size.x, size.y);
}

ScaleMath::Target Quarter(const wxSize& size)
{
    return ScaleMath::PercentSize(size.x, size.y, 25);
}

wxImage Scaled(const wxImage& image, const wxSize& full, TargetRule rule)
{
    const ScaleMath::Target target = rule(full);
    return ScaleEngine::Scale(image, target.width, target.height);
}

class ReducedDecode : public ScratchFolderTest
{
protected:
    DecodingHelper helper;
};
} // namespace

// Every layout libjpeg reduces, turned and profiled, at sizes that reduce by
// each of its steps: scaled to the target, the reduced decode is the
// window's result within a mean level, and the full size told is the
// picture's.
TEST_F(ReducedDecode, ScaledToTheTargetItIsTheWindowsResult)
{
    const DecodeRequest::Reduction forWeb{2 * ScaleMath::webWidth, 0, false, false};
    const DecodeRequest::Reduction forQuarter{0, 50, false, false};
    const struct
    {
        const char* what;
        int w, h; // as stored
        Layout layout;
        int orientation;
        bool profiled;
        DecodeRequest::Reduction reduction;
        TargetRule rule;
        int denominator;
    } cases[] = {
        {"4:2:0 by a quarter", 4000, 3000, Layout::Sub420, 1, false, forWeb, Web, 4},
        {"4:4:4 by half", 2400, 1602, Layout::Sub444, 1, false, forWeb, Web, 2},
        {"grey by half", 3000, 2002, Layout::Grey, 1, false, forWeb, Web, 2},
        {"turned right", 4032, 3024, Layout::Sub420, 6, false, forWeb, Web, 2},
        {"stored upright, turned left", 2000, 4000, Layout::Sub420, 8, false, forWeb, Web, 4},
        {"a profiled panorama by an eighth", 8000, 1200, Layout::Sub420, 1, true, forWeb, Web, 8},
        {"a quarter of the size, by half", 3000, 2000, Layout::Sub444, 6, true, forQuarter, Quarter,
         2},
        {"sides no multiple of four, by half", 4002, 3002, Layout::Sub420, 1, false, forWeb, Web,
         2},
        {"an odd side: whole", 4001, 3000, Layout::Sub420, 1, false, forWeb, Web, 1},
        {"too narrow to reduce", 1500, 1000, Layout::Sub420, 1, false, forWeb, Web, 1},
    };
    unsigned seed = 900;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxString path = In(wxString::Format("photo%u.jpg", seed));
        WriteJpeg(path, SeededPhoto(c.w, c.h, seed++, 24), c.layout);
        if (c.orientation != 1)
            TagOrientation(path, c.orientation);
        if (c.profiled)
            EmbedProfile(path, ProfileFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"));
        log.Clear();

        wxImage full, reduced;
        Animation frames;
        ASSERT_TRUE(helper.Decode(path, full, frames)) << log.Problems();
        const wxString windowSaid = log.Problems();
        const bool turned = c.orientation >= 5;
        ASSERT_EQ(full.GetSize(), turned ? wxSize(c.h, c.w) : wxSize(c.w, c.h));
        log.Clear();
        wxSize fullSize;
        DecodeRequest::Reduction asked = c.reduction;
        // One that does not reduce is declined first, then asked whole.
        if (c.denominator == 1)
        {
            ASSERT_EQ(helper.DecodeReduced(path, asked, reduced, fullSize),
                      DecodingHelper::Got::SizeOnly);
            asked.whole = true;
        }
        ASSERT_EQ(helper.DecodeReduced(path, asked, reduced, fullSize),
                  DecodingHelper::Got::Picture)
            << log.Problems();
        EXPECT_EQ(log.Problems(), windowSaid);
        EXPECT_EQ(fullSize, full.GetSize());
        const int rw = ReducedJpeg::ReducedSide(std::uint32_t(c.w), c.denominator);
        const int rh = ReducedJpeg::ReducedSide(std::uint32_t(c.h), c.denominator);
        EXPECT_EQ(reduced.GetSize(), turned ? wxSize(rh, rw) : wxSize(rw, rh));
        EXPECT_EQ(reduced.GetType(), wxBITMAP_TYPE_JPEG);

        const wxImage windows = Scaled(full, full.GetSize(), c.rule);
        const wxImage batch = Scaled(reduced, fullSize, c.rule);
        ASSERT_EQ(batch.GetSize(), windows.GetSize());
        const Difference d = Compare(batch, windows);
        EXPECT_LE(d.mean, 1.0) << "largest " << d.largest;
        if (c.layout == Layout::Grey)
            for (int i = 0; i < batch.GetWidth() * batch.GetHeight(); ++i)
            {
                const unsigned char* p = batch.GetData() + size_t(i) * 3;
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << i;
            }
    }
}

// What libjpeg's reduction would get wrong or say nothing of goes the full
// decode's way: the same pixels, the same words and note.
TEST_F(ReducedDecode, AnythingInDoubtIsDecodedWhole)
{
    const wxImage photo = SeededPhoto(2403, 1601, 950, 24);
    WriteJpeg(In("whole.jpg"), photo, Layout::Sub420);
    WriteJpeg(In("cmyk.jpg"), photo, Layout::Cmyk);
    const std::string bytes = ReadAll(In("whole.jpg"));
    WriteBytes(In("cut.jpg"), bytes.substr(0, bytes.size() * 3 / 5));
    // Cut before its first scan: nothing to show.
    WriteBytes(In("headless.jpg"), bytes.substr(0, bytes.find("\xff\xda")));
    // Bytes scrambled in the middle of the scan.
    std::string scrambled = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4000; i += 3)
        scrambled[i] = char(scrambled[i] * 7 + 1);
    WriteBytes(In("scrambled.jpg"), scrambled);
    WriteBytes(In("text.jpg"), "not a picture at all\n");

    for (const char* name : {"cmyk.jpg", "cut.jpg", "headless.jpg", "scrambled.jpg", "text.jpg"})
    {
        SCOPED_TRACE(name);
        log.Clear();
        wxImage full, reduced;
        Animation frames;
        wxString fullNote, reducedNote;
        const bool opened = helper.Decode(In(name), full, frames, DecoderLimits::wallSeconds,
                                          KeepWaiting(), &fullNote);
        const wxString windowSaid = log.Problems();
        log.Clear();
        wxSize fullSize;
        // Declined without a word, then asked whole.
        EXPECT_EQ(helper.DecodeReduced(In(name), {1000, 0, false, false}, reduced, fullSize),
                  DecodingHelper::Got::SizeOnly);
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_FALSE(reduced.IsOk());
        EXPECT_EQ(helper.DecodeReduced(In(name), {1000, 0, false, true}, reduced, fullSize,
                                       DecoderLimits::wallSeconds, KeepWaiting(),
                                       &reducedNote) == DecodingHelper::Got::Picture,
                  opened);
        EXPECT_EQ(log.Problems(), windowSaid);
        EXPECT_EQ(reducedNote, fullNote);
        if (!opened)
            continue;
        EXPECT_EQ(fullSize, full.GetSize());
        ASSERT_EQ(reduced.GetSize(), full.GetSize());
        EXPECT_EQ(Compare(reduced, full).largest, 0);
    }
    // The cases are what they claim to be: the cut one opens with its note,
    // the headless and the text one do not open.
    wxImage image;
    Animation frames;
    wxString note;
    EXPECT_TRUE(helper.Decode(In("cut.jpg"), image, frames, DecoderLimits::wallSeconds,
                              KeepWaiting(), &note));
    EXPECT_FALSE(note.empty());
    EXPECT_FALSE(helper.Decode(In("headless.jpg"), image, frames));
    EXPECT_FALSE(helper.Decode(In("text.jpg"), image, frames));
}

// A picture past the bound is refused before any decode, reduced or not.
TEST_F(ReducedDecode, ThePixelBoundHoldsBeforeDecoding)
{
    // A JPEG's header declaring 65000 x 65000, with nothing after it.
    const wxImage small = SeededPhoto(16, 16, 960);
    WriteJpeg(In("small.jpg"), small, Layout::Sub420);
    std::string bytes = ReadAll(In("small.jpg"));
    const size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    bytes[sof + 5] = bytes[sof + 7] = char(0xFD);
    bytes[sof + 6] = bytes[sof + 8] = char(0xE8);
    WriteBytes(In("huge.jpg"), bytes);
    wxImage image;
    wxSize fullSize;
    for (const bool whole : {true, false})
    {
        log.Clear();
        EXPECT_EQ(helper.DecodeReduced(In("huge.jpg"), {0, 0, false, whole}, image, fullSize),
                  DecodingHelper::Got::Nothing);
        EXPECT_TRUE(log.Mentions("65000")) << log.Problems();
    }
    EXPECT_FALSE(image.IsOk());
}

// Not wanted whole, a picture that cannot be reduced is not decoded: the
// helper tells the size its file declares, and nothing else.
TEST_F(ReducedDecode, NotWantedWholeOnlyItsSizeComesBack)
{
    const wxImage photo = SeededPhoto(2401, 1603, 970, 24);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    WriteJpeg(In("odd.jpg"), photo, Layout::Sub420);
    WriteJpeg(In("cmyk.jpg"), photo, Layout::Cmyk);
    WriteJpeg(In("even.jpg"), photo.GetSubImage(wxRect(0, 0, 2400, 1600)), Layout::Sub420);
    WriteJpeg(In("progressive.jpg"), photo.GetSubImage(wxRect(0, 0, 2400, 1600)),
              Layout::Progressive);
    WriteBytes(In("text.jpg"), "not a picture at all\n");
    const struct
    {
        const char* name;
        DecodingHelper::Got got;
        wxSize size; // the full size told
    } cases[] = {
        {"photo.png", DecodingHelper::Got::SizeOnly, {2401, 1603}},
        {"odd.jpg", DecodingHelper::Got::SizeOnly, {2401, 1603}},
        {"cmyk.jpg", DecodingHelper::Got::SizeOnly, {2401, 1603}},
        {"even.jpg", DecodingHelper::Got::Picture, {2400, 1600}},
        // Its full-size coefficients would be held however small the output.
        {"progressive.jpg", DecodingHelper::Got::SizeOnly, {2400, 1600}},
        {"text.jpg", DecodingHelper::Got::SizeOnly, {0, 0}}, // no size declared
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        wxImage image;
        wxSize fullSize(-1, -1);
        EXPECT_EQ(helper.DecodeReduced(In(c.name), {1000, 0, false, false}, image, fullSize),
                  c.got);
        EXPECT_EQ(fullSize, c.size);
        EXPECT_EQ(image.IsOk(), c.got == DecodingHelper::Got::Picture);
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
}

// Wanted whole, a picture that would reduce comes back as the window's
// Open decodes it: the caller asks so only once told it does not reduce.
TEST_F(ReducedDecode, WantedWholeNoReductionIsTried)
{
    WriteJpeg(In("even.jpg"), SeededPhoto(2400, 1600, 980, 24), Layout::Sub420);
    wxImage full, image;
    Animation frames;
    ASSERT_TRUE(helper.Decode(In("even.jpg"), full, frames)) << log.Problems();
    wxSize fullSize;
    ASSERT_EQ(helper.DecodeReduced(In("even.jpg"), {1000, 0, false, true}, image, fullSize),
              DecodingHelper::Got::Picture)
        << log.Problems();
    EXPECT_EQ(fullSize, wxSize(2400, 1600));
    ASSERT_EQ(image.GetSize(), full.GetSize());
    EXPECT_EQ(Compare(image, full).largest, 0);
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST(ReducedJpegDenominator, TheLargestReductionTheLimitAllowsThatDividesBothSides)
{
    const struct
    {
        int width, height;
        int minWidth, minPercent;
        int denominator;
    } cases[] = {
        {4000, 3000, 1000, 0, 4}, // exactly a quarter
        {4000, 3008, 999, 0, 4},   {4000, 3000, 1001, 0, 2}, {8000, 1200, 1000, 0, 8}, // an eighth
        {8000, 1204, 1000, 0, 4},                            // the height allows no eighth
        {8000, 1202, 1000, 0, 2},  {8000, 1201, 1000, 0, 1}, // an odd side allows nothing
        {4001, 3000, 1000, 0, 1},  {4002, 3000, 1000, 0, 2}, {2000, 1000, 1000, 0, 2},
        {1998, 1000, 1000, 0, 1},                          // half is 999
        {1500, 1000, 1000, 0, 1},  {992, 744, 1000, 0, 1}, // smaller than the limit already
        {4000, 3000, 0, 50, 2},                            // a quarter of the size asks for half
        {4000, 3000, 0, 25, 4},                            // an eighth asks for a quarter
        {4000, 3000, 0, 26, 2},    {4000, 3000, 0, 0, 8},  // anything goes
        {4000, 3000, 0, 100, 1},                           // the whole picture
        {4000, 3000, 0, 400, 1},                           // more than the whole
        {4000, 3000, 600, 26, 2},                          // the stricter of the two
        {4000, 3000, 1001, 25, 2}, {0, 0, 0, 0, 1},        // no picture
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReducedJpeg::Denominator(c.width, c.height, {c.minWidth, c.minPercent, false}),
                  c.denominator)
            << c.width << " x " << c.height << ", at least " << c.minWidth << " wide and "
            << c.minPercent << " %";
}

// The window takes from a helper only a size that some reduction gives.
TEST(ReductionReply, OnlyASizeSomeReductionGives)
{
    const struct
    {
        int w, h, fullW, fullH;
        bool fits;
    } cases[] = {
        {4000, 3000, 4000, 3000, true},
        {2000, 1500, 4000, 3000, true},
        {500, 375, 4000, 3000, true},
        {501, 151, 4001, 1201, true}, // rounded up
        {1000, 750, 4000, 3000, true},
        {1000, 1500, 4000, 3000, false}, // not alike
        {3000, 4000, 4000, 3000, false}, // turned one way and not the other
        {1333, 1000, 4000, 3000, false}, // a third
        {250, 188, 4000, 3000, false},   // a sixteenth
        {500, 150, 4001, 1201, false},   // rounded down
        {0, 0, 0, 0, false},
        {1, 1, 0, 0, false},
        {1, 1, 1, 1, true},
        {1, 1, 7, 8, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeRequest::IsReductionOf(c.w, c.h, c.fullW, c.fullH), c.fits)
            << c.w << " x " << c.h << " of " << c.fullW << " x " << c.fullH;
}
