// The batch asks the helper for a reduced decode where the result is half
// the picture or less, and reckons the result's size from the full size.

#include <gtest/gtest.h>

#include "DecoderClient.h"
#include "ScaleEngine.h"
#include "ScaleMath.h"
#include "batch/ResizeOne.h"
#include "photo_files.h"
#include "test_support.h"

TEST(BatchReduction, TwiceTheResultAndNoFrames)
{
    const struct
    {
        Batch::Size size;
        int minWidth, minPercent;
    } cases[] = {
        {{Batch::Size::Width, 500}, 1000, 0}, {{Batch::Size::Width, 1}, 2, 0},
        {{Batch::Size::Width, 0}, 0, 0},      {{Batch::Size::Percent, 25}, 0, 50},
        {{Batch::Size::Percent, 50}, 0, 100}, {{Batch::Size::Percent, 200}, 0, 100}, // no reduction
        {{Batch::Size::Percent, 0}, 0, 0},
    };
    for (const auto& c : cases)
    {
        const DecodeRequest::Reduction r = Batch::ReductionFor(c.size);
        EXPECT_EQ(r.minWidth, c.minWidth) << c.size.value;
        EXPECT_EQ(r.minPercent, c.minPercent) << c.size.value;
        EXPECT_FALSE(r.frames);
    }
}

namespace
{
class BatchOfCameraPhotos : public ScratchFolderTest
{
};

// The window's picture after Web size or the slider: the full decode and
// the rescale.
wxImage WindowsResult(const wxString& path, const Batch::Size& size)
{
    wxImage full;
    Animation frames;
    EXPECT_TRUE(DecodeInHelper(path, full, frames));
    const ScaleMath::Target t = Batch::TargetFor(size, full.GetWidth(), full.GetHeight());
    return ScaleEngine::Scale(full, t.width, t.height);
}
} // namespace

// Camera-sized photos, turned and not, by width and by percentage: the
// batch's result is the window's within a mean level (saved as PNG, so that
// no encoder's own error counts).
TEST_F(BatchOfCameraPhotos, AReducedDecodeGivesTheWindowsResult)
{
    const struct
    {
        int w, h, orientation;
        Batch::Size size;
    } cases[] = {
        {4000, 3000, 1, {Batch::Size::Width, 500}},
        {4000, 3000, 6, {Batch::Size::Width, 500}},
        {3264, 2448, 8, {Batch::Size::Percent, 20}},
        {2001, 1501, 1, {Batch::Size::Width, 500}}, // odd: decoded whole
    };
    unsigned seed = 1200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(seed);
        const wxString input = In(wxString::Format("IMG_%u.jpg", seed));
        const wxString output = In(wxString::Format("out_%u.png", seed));
        wxImage photo = SeededPhoto(c.w, c.h, seed++, 40);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 92);
        ASSERT_TRUE(photo.SaveFile(input, wxBITMAP_TYPE_JPEG));
        if (c.orientation != 1)
            TagOrientation(input, c.orientation);

        Batch::Settings settings;
        settings.outputFolder = dir;
        settings.size = c.size;
        settings.format = Batch::Format::Png;
        DecodingHelper decoder;
        ASSERT_TRUE(Batch::ResizeOne(decoder, input, output, settings, Batch::InputFiles({input}),
                                     KeepWaiting()))
            << log.Problems();
        const wxImage written(output, wxBITMAP_TYPE_PNG);
        const wxImage windows = WindowsResult(input, c.size);
        ASSERT_EQ(written.GetSize(), windows.GetSize());
        const bool turned = c.orientation >= 5;
        const ScaleMath::Target t =
            Batch::TargetFor(c.size, turned ? c.h : c.w, turned ? c.w : c.h);
        EXPECT_EQ(written.GetSize(), wxSize(t.width, t.height));
        const Difference d = Compare(written, windows);
        EXPECT_LE(d.mean, 1.0) << "largest " << d.largest;
    }
}
