// The WebP and AVIF sizes in the window's status bar: told after a rescale,
// the very files a Save writes, cleared when the working image has none, and
// a window closed while they are found goes safely.

#include "gui_fixture.h"
#include "encode/AvifWriter.h"
#include "encode/SafeSave.h"
#include "photo_files.h"
#include "test_support.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/slider.h>
#include <wx/statusbr.h>

namespace
{
const wxString computing = "WebP, AVIF being computed... - WebP, AVIF in calcolo...";

class FormatSizesWindowTest : public FrameTest
{
protected:
    wxString SizesField() const { return frame->WxStatusBar1->GetStatusText(1); }

    // Waits until the sizes are known; their KB, as the field tells them.
    // The encoders run at the lowest priority: on a machine busy with other
    // work that may take minutes.
    bool KnownSizes(unsigned long& webpKb, unsigned long& avifKb)
    {
        if (!WaitFor([&] { return SizesField() != computing; }, 300000))
            return false;
        wxRegEx told("^WebP ([0-9]+) KB - AVIF ([0-9]+) KB$");
        if (!told.Matches(SizesField()))
            return false;
        return told.GetMatch(SizesField(), 1).ToULong(&webpKb) &&
               told.GetMatch(SizesField(), 2).ToULong(&avifKb);
    }

    wxString OpenPhoto(const wxString& name, int w, int h, unsigned seed)
    {
        const wxString path = Scratch(name);
        EXPECT_TRUE(SeededPhoto(w, h, seed).SaveFile(path, wxBITMAP_TYPE_PNG));
        OpenFile(path);
        return path;
    }
};
} // namespace

TEST_F(FormatSizesWindowTest, WebSizeTellsTheSizesOfTheFilesThatSaveWrites)
{
    OpenPhoto("photo.png", 1203, 901, 190);
    EXPECT_TRUE(SizesField().empty());
    Click(frame->Scale);
    EXPECT_EQ(SizesField(), computing);
    unsigned long webpKb = 0, avifKb = 0;
    ASSERT_TRUE(KnownSizes(webpKb, avifKb)) << SizesField();
    const auto webp = frame->Sizes().Encoded(webpSaveType),
               avif = frame->Sizes().Encoded(avifSaveType);
    ASSERT_TRUE(webp && avif);
    // The field has room for what it says.
    wxRect field;
    ASSERT_TRUE(frame->WxStatusBar1->GetFieldRect(1, field));
    EXPECT_GT(field.width, frame->WxStatusBar1->GetTextExtent(SizesField()).x);

    // A fresh encode of the AVIF would fail now, and one of the WebP would
    // differ (every pixel of the working image turned): Saves that succeed
    // with the bytes already found wrote those bytes.
    AvifExtraEncoderParameters() = {{"no-such-parameter", "1"}};
    unsigned char* pixel = mytempimage.GetData();
    for (size_t i = 0, n = size_t(mytempimage.GetWidth()) * mytempimage.GetHeight() * 3; i < n; ++i)
        pixel[i] = 255 - pixel[i];
    SaveAs(Scratch("web.webp"));
    SaveAs(Scratch("web.avif"));
    AvifExtraEncoderParameters().clear();
    EXPECT_TRUE(log.Empty()) << log.Problems();
    const std::string webpFile = ReadAll(Scratch("web.webp")),
                      avifFile = ReadAll(Scratch("web.avif"));
    EXPECT_EQ(webpFile.size() / 1024, webpKb);
    EXPECT_EQ(avifFile.size() / 1024, avifKb);
    EXPECT_TRUE(webpFile == std::string(webp->begin(), webp->end()));
    EXPECT_TRUE(avifFile == std::string(avif->begin(), avif->end()));
    // Decoded, the saved file is the working image's size.
    EXPECT_EQ(Dwebp(Scratch("web.webp")).GetSize(), Working());
}

TEST_F(FormatSizesWindowTest, ASaveRightAfterTheRescaleWritesTheSameFile)
{
    OpenPhoto("photo.png", 640, 480, 191);
    Click(frame->Scale);
    // Whatever the background work has done by now, the file is the same.
    SaveAs(Scratch("soon.avif"));
    unsigned long webpKb = 0, avifKb = 0;
    ASSERT_TRUE(KnownSizes(webpKb, avifKb)) << SizesField();
    const auto avif = frame->Sizes().Encoded(avifSaveType);
    ASSERT_TRUE(avif);
    EXPECT_TRUE(ReadAll(Scratch("soon.avif")) == std::string(avif->begin(), avif->end()));
}

TEST_F(FormatSizesWindowTest, AnOpenAndAnEmptyResultClearTheSizes)
{
    OpenPhoto("first.png", 700, 500, 192);
    Click(frame->Scale);
    unsigned long webpKb = 0, avifKb = 0;
    ASSERT_TRUE(KnownSizes(webpKb, avifKb)) << SizesField();
    OpenPhoto("second.png", 300, 200, 193);
    EXPECT_TRUE(SizesField().empty());
    EXPECT_EQ(frame->Sizes().Encoded(webpSaveType), nullptr);
    // Still nothing once the first picture's work could have told anything.
    Drain();
    EXPECT_TRUE(SizesField().empty());

    Click(frame->Scale);
    EXPECT_EQ(SizesField(), computing);
    frame->ZoomSlider->SetValue(0);
    Slide(wxEVT_SCROLL_CHANGED, 0);
    ASSERT_TRUE(WaitFor([&] { return Working() == wxSize(0, 0); }));
    EXPECT_TRUE(SizesField().empty());
    EXPECT_EQ(frame->Sizes().Encoded(avifSaveType), nullptr);
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(SizesField().empty());
}

TEST_F(FormatSizesWindowTest, ClosingTheWindowWhileTheSizesAreFoundIsSafe)
{
    OpenPhoto("large.png", 2400, 1800, 194);
    // At full size: the AVIF encode lasts seconds.
    frame->ZoomSlider->SetValue(100);
    Slide(wxEVT_SCROLL_CHANGED, 100);
    ASSERT_TRUE(WaitFor([&] { return SizesField() == computing; }));
    ASSERT_GT(FormatSizes::EncodersAlive(), 0);
    frame->Close(true);
    ASSERT_TRUE(WaitFor([&] { return !frame; }));
    // The encoder ends on its own, and calls into nothing that is gone.
    EXPECT_TRUE(WaitFor([] { return FormatSizes::EncodersAlive() == 0; }, 300000));
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(FormatSizesWindowTest, ARescaleThatFailsLeavesTheSizesOfTheResultKept)
{
    OpenPhoto("kept.png", 900, 700, 195);
    Click(frame->WxBitmapButton1);
    unsigned long webpKb = 0, avifKb = 0;
    ASSERT_TRUE(KnownSizes(webpKb, avifKb)) << SizesField();
    const wxString told = SizesField();
    const auto webp = frame->Sizes().Encoded(webpSaveType);
    // Something in the preview's place that no JPEG can be written over.
    const wxString preview = tempfilename.GetFullPath();
    ASSERT_TRUE(wxRemoveFile(preview));
    ASSERT_TRUE(wxFileName::Mkdir(preview, 0700));
    Click(frame->Scale);
    EXPECT_TRUE(log.Mentions("Cannot write the preview")) << log.Problems();
    EXPECT_EQ(Working(), wxSize(600, 466));
    EXPECT_EQ(SizesField(), told);
    EXPECT_EQ(frame->Sizes().Encoded(webpSaveType), webp);
    ASSERT_TRUE(wxFileName::Rmdir(preview));
}
