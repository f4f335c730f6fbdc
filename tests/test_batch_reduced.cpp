// The batch asks the helper for a reduced decode where the result is half
// the picture or less, and reckons the result's size from the full size.

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "decode/DecoderClient.h"
#include "scale/ScaleEngine.h"
#include "scale/ScaleMath.h"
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
        bool png = false;
    } cases[] = {
        {4000, 3000, 1, {Batch::Size::Width, 500}},
        {4000, 3000, 6, {Batch::Size::Width, 500}},
        {3264, 2448, 8, {Batch::Size::Percent, 20}},
        {2001, 1501, 1, {Batch::Size::Width, 500}},        // odd: decoded whole
        {2400, 1600, 1, {Batch::Size::Percent, 30}, true}, // a PNG: whole
    };
    unsigned seed = 1200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(seed);
        const wxString input = In(wxString::Format("IMG_%u.%s", seed, c.png ? "png" : "jpg"));
        const wxString output = In(wxString::Format("out_%u.png", seed));
        wxImage photo = SeededPhoto(c.w, c.h, seed++, 40);
        photo.SetOption(wxIMAGE_OPTION_QUALITY, 92);
        ASSERT_TRUE(photo.SaveFile(input, c.png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG));
        if (c.orientation != 1)
            TagOrientation(input, c.orientation);

        Batch::Settings settings;
        settings.outputFolder = dir;
        settings.size = c.size;
        settings.format = Batch::Format::Png;
        DecodingHelper decoder;
        std::mutex wholeDecodes;
        ASSERT_TRUE(Batch::ResizeOne(decoder, input, output, settings, Batch::InputFiles({input}),
                                     KeepWaiting(), wholeDecodes))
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

// A picture decoded whole waits for the one before it to be rescaled; one
// decoded reduced does not.
TEST_F(BatchOfCameraPhotos, OnlyOnePictureIsDecodedWholeAtATime)
{
    const wxImage photo = SeededPhoto(2000, 1500, 1300, 40);
    ASSERT_TRUE(photo.SaveFile(In("whole.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(photo.SaveFile(In("reduced.jpg"), wxBITMAP_TYPE_JPEG));
    Batch::Settings settings;
    settings.outputFolder = dir;
    settings.format = Batch::Format::Png;
    // How long the whole one takes with nobody before it, on this machine
    // as loaded now: held back, it must not be done in twice that time.
    const auto started = std::chrono::steady_clock::now();
    {
        DecodingHelper decoder;
        std::mutex free;
        ASSERT_TRUE(Batch::ResizeOne(decoder, In("whole.png"), In("free.png"), settings,
                                     Batch::InputFiles({In("whole.png")}), KeepWaiting(), free))
            << log.Problems();
    }
    const auto freeRun = std::chrono::steady_clock::now() - started;
    for (const char* name : {"whole.png", "reduced.jpg"})
    {
        SCOPED_TRACE(name);
        const bool whole = wxString(name).EndsWith(".png");
        const wxString input = In(name), output = In(wxString(name) + ".out.png");
        std::mutex wholeDecodes;
        std::unique_lock<std::mutex> another(wholeDecodes);
        std::atomic<bool> done{false};
        std::thread worker(
            [&]
            {
                DecodingHelper decoder;
                EXPECT_TRUE(Batch::ResizeOne(decoder, input, output, settings,
                                             Batch::InputFiles({input}), KeepWaiting(),
                                             wholeDecodes));
                done = true;
            });
        // The reduced one is awaited as long as any decode may take; the
        // whole one twice as long as it took free.
        const auto until = std::chrono::steady_clock::now() +
                           (whole ? 2 * freeRun
                                  : std::chrono::steady_clock::duration(
                                        std::chrono::seconds(DecoderLimits::wallSeconds)));
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(bool(done), !whole);
        EXPECT_EQ(wxFileExists(output), !whole);
        another.unlock();
        worker.join();
        EXPECT_TRUE(wxFileExists(output));
    }
}
