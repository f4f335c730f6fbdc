// Open, the rescale commands and Save: what the user sees in the labels,
// the slider and the preview, what lands on disk, and what they are told
// when something fails.

#include "gui_fixture.h"
#include "window/PreviewPane.h"
#include "test_support.h"
#include "untrusted_files.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

// Drives the main window as a user does, through buttons, slider, menu and file dialogs, and
// checks the outcome on screen and on disk. OpenFile fills myimage, the picture as opened, and
// mytempimage, the working image that rescales replace. A rescale that yields a picture also
// writes a JPEG preview at tempfilename, which the pane then shows. Look takes a snapshot of this
// state, and ExpectUnchanged compares a later one with it for commands that must leave no trace.
// After wxEVT_SCROLL_CHANGED the tests call Drain before reading results. Loops over failures
// clear the log so that each message belongs to its own case.
class PipelineTest : public FrameTest
{
protected:
    // Everything the user can see of the state, to check that a failure
    // leaves it as it was.
    struct Seen
    {
        wxString name, width, height, size, zoom;
        int slider;
        // Copies of a wxImage share its data by reference count. Holding them is cheap and keeps
        // the old data alive, so a new image cannot turn up at the same address and pass for the
        // old one.
        wxImage source, working, shown;
    };
    Seen Look() const
    {
        // The values follow the order in which Seen declares its fields.
        return {frame->LabelFileName->GetLabelText(),
                frame->LabelImageWidth->GetLabel(),
                frame->LabelImageHeight->GetLabel(),
                frame->LabelImageSize->GetLabel(),
                frame->LabelZoom->GetLabel(),
                frame->ZoomSlider->GetValue(),
                myimage,
                mytempimage,
                frame->htmlWindow->Picture()};
    }
    // The checks are non-fatal, so one run lists all the parts of the state that a command
    // disturbed.
    void ExpectUnchanged(const Seen& before) const
    {
        const Seen now = Look();
        EXPECT_EQ(now.name, before.name);
        EXPECT_EQ(now.width, before.width);
        EXPECT_EQ(now.height, before.height);
        EXPECT_EQ(now.size, before.size);
        EXPECT_EQ(now.zoom, before.zoom);
        EXPECT_EQ(now.slider, before.slider);
        // IsSameAs asks whether two images share the same data, not whether their pixels are
        // equal. A fresh decode of the same picture therefore counts as a change.
        EXPECT_TRUE(now.source.IsSameAs(before.source)) << "source image replaced";
        EXPECT_TRUE(now.working.IsSameAs(before.working)) << "working image replaced";
        EXPECT_TRUE(now.shown.IsSameAs(before.shown)) << "the preview changed";
    }

    // Slider and percentage are given separately because the slider stops at 200 while the
    // percentage goes on, for example to 225.
    void Labels(const char* width, const char* height, int slider, const char* zoom)
    {
        EXPECT_EQ(frame->LabelImageWidth->GetLabel(), width);
        EXPECT_EQ(frame->LabelImageHeight->GetLabel(), height);
        EXPECT_EQ(frame->ZoomSlider->GetValue(), slider);
        EXPECT_EQ(frame->LabelZoom->GetLabel(), zoom);
    }
    // Ties the KB label, the preview file and the pane together after a rescale. A failed ASSERT
    // in here returns from this method only, and the calling test goes on.
    void ExpectPreviewOfTempFile()
    {
        const wxString temp = tempfilename.GetFullPath();
        ASSERT_TRUE(wxFileExists(temp));
        // Whole kilobytes, rounded down, of the JPEG on disk and not of the picture that was
        // opened.
        EXPECT_EQ(frame->LabelImageSize->GetLabel(),
                  wxString::Format(
                      "%llu", (unsigned long long)wxFileName::GetSize(temp).GetValue() / 1024));
        // The pane shows exactly what the file holds.
        const wxImage stored(temp, wxBITMAP_TYPE_JPEG);
        const wxImage& shown = frame->htmlWindow->Picture();
        ASSERT_TRUE(shown.IsOk());
        // The length given to memcmp comes from the shown picture alone, so the sizes have to
        // agree first.
        ASSERT_EQ(shown.GetSize(), stored.GetSize());
        EXPECT_EQ(memcmp(shown.GetData(), stored.GetData(),
                         size_t(shown.GetWidth()) * shown.GetHeight() * 3),
                  0);
        EXPECT_TRUE(PanePaints(stored)) << "and paints it";
    }
};

// ----------------------------------------------------------------------------
// Open
// ----------------------------------------------------------------------------

TEST_F(PipelineTest, OpenShowsNameSizeKilobytesAndThePicture)
{
    const wxString path = MakeImage("holiday photo.png", 640, 480);
    Slide(wxEVT_SCROLL_THUMBTRACK, 30); // the zoom controls must come back to 100
    OpenFile(path);

    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "holiday photo.png");
    Labels("640", "480", 100, "100");
    // Until the first rescale the label gives the size of the chosen file; afterwards it gives
    // that of the preview.
    EXPECT_EQ(
        frame->LabelImageSize->GetLabel(),
        wxString::Format("%llu", (unsigned long long)wxFileName::GetSize(path).GetValue() / 1024));
    EXPECT_TRUE(frame->htmlWindow->Picture().IsSameAs(myimage))
        << "the pane shows the decoded pixels, never the chosen file";
    EXPECT_EQ(PreviewImageSize(), wxSize(640, 480));
    EXPECT_EQ(frame->htmlWindow->GetBackgroundColour(), *wxWHITE) << "white behind a picture";
    EXPECT_EQ(openedfilename.GetFullPath(), path);
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PipelineTest, SourceAndWorkingImagesAreIndependent)
{
    OpenFile(MakeImage("a.png", 20, 10));
    const unsigned char red = myimage.GetRed(0, 0);
    // Options are kept in the shared data beside the pixels, so the marker would show in the
    // source too if the two images were not parted before the change.
    mytempimage.SetOption("marker", "working");
    // Flipping all bits gives a value sure to differ from the old one, such as 0xED for 0x12, so a
    // write that reached the source cannot go unnoticed.
    mytempimage.SetRGB(0, 0, red ^ 0xFF, 2, 3);
    EXPECT_FALSE(myimage.HasOption("marker"));
    EXPECT_EQ(myimage.GetRed(0, 0), red);
    myimage.SetOption("other", "source");
    EXPECT_FALSE(mytempimage.HasOption("other"));

    // Save sets the quality on the working image only.
    OpenFile(Scratch("a.png"));
    SaveAs(Scratch("saved.jpg"));
    EXPECT_TRUE(mytempimage.HasOption(wxIMAGE_OPTION_QUALITY));
    EXPECT_FALSE(myimage.HasOption(wxIMAGE_OPTION_QUALITY));
}

TEST_F(PipelineTest, DecodesByContentNotByName)
{
    // JPEG bytes under a PNG name: a decoder picked by extension would turn them down, and GetType
    // below tells which one read them.
    const wxString jpegAsPng = MakeImage("really a jpeg.png", 64, 48, wxBITMAP_TYPE_JPEG);
    OpenFile(jpegAsPng);
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "really a jpeg.png");
    EXPECT_EQ(myimage.GetType(), wxBITMAP_TYPE_JPEG);
    Labels("64", "48", 100, "100");
}

TEST_F(PipelineTest, KilobytesOfTheOpenedFile)
{
    // Pictures padded to exact lengths: the PNG decoder stops at its end
    // marker and ignores what follows.
    const struct
    {
        size_t bytes;
        const char* shown;
    } cases[] = {{1023, "0"}, {1024, "1"}, {1535, "1"}, {1048575, "1023"}};
    // The division drops the remainder: 1535 / 1024 is 1, and 1048575, one byte short of 1024 KB,
    // is 1023.
    for (const auto& c : cases)
    {
        const wxString path = MakeImage(wxString::Format("padded%zu.png", c.bytes), 8, 8);
        const size_t have = wxFileName::GetSize(path).GetValue();
        // Both numbers are unsigned, so a picture already longer than its target would make the
        // padding length wrap round to a huge value.
        ASSERT_LT(have, c.bytes);
        // The stream is a temporary that closes at the end of the statement, so the size read next
        // includes the padding.
        std::ofstream(path.ToStdString(), std::ios::binary | std::ios::app)
            << std::string(c.bytes - have, '\0');
        ASSERT_EQ(wxFileName::GetSize(path).GetValue(), c.bytes);
        OpenFile(path);
        EXPECT_EQ(frame->LabelImageSize->GetLabel(), c.shown) << c.bytes << " bytes";
    }
}

TEST_F(PipelineTest, FailedOpenChangesNothingAndSaysWhy)
{
    OpenFile(MakeImage("good.png", 300, 200));
    Click(frame->Scale); // work the user would lose
    ASSERT_EQ(Working(), wxSize(500, 333));

    // 60 bytes keep the PNG signature and header. The file is thus still recognised as a PNG and
    // fails as damaged, not as something that is no picture.
    const std::string png = ReadAll(Scratch("good.png"));
    std::ofstream(Scratch("truncated.png").ToStdString(), std::ios::binary) << png.substr(0, 60);
    wxFileName::Mkdir(Scratch("folder.png"));
    MakeImage("missing.png", 10, 10);
    WriteUntrustedFiles(scratchDir); // crash, hang and bomb the toolkit's decoders

    // Each failure is told once, in both languages, with its true cause.
    struct Case
    {
        wxString name;
        const char* cause;
    };
    std::vector<Case> bad = {
        {"missing.png", "No such file"},
        {"truncated.png", "damaged or incomplete"},
        {"folder.png", "not a file"},
        {"zero-maximum.pnm", "decoder broke down"},
        {"truncated.gif", "not a picture"}, // the toolkit knows no GIF cut this short
        {"huge-canvas.png", "larger than 268 megapixels"},
        {"empty.jpg", "not a picture"},
        {"not-a-picture.png", "not a picture"},
    };
    // Three of the names are made in this test and the others come from WriteUntrustedFiles. When
    // that shared list grows, the count stops the test until the new file has its row here.
    ASSERT_EQ(bad.size(), UntrustedFiles().size() + 3) << "a new malformed file needs its cause";
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        // Taken anew for each file, so a change is reported under the file that caused it.
        const Seen before = Look();
        log.Clear();
        if (c.name == "missing.png")
        {
            // This case does not go through OpenFile: the file made above can be picked in the
            // dialog, but the expected cause is that it is gone when it is to be read.
            wxTEST_DIALOG(Click(frame->ButtonOpen), ExpectFileChoice(Scratch(c.name)).Vanishing());
        }
        else
        {
            OpenFile(Scratch(c.name));
        }
        ExpectUnchanged(before);
        const wxString told = log.Problems();
        EXPECT_TRUE(told.StartsWith("Cannot open \"" + Scratch(c.name) + "\"")) << told;
        EXPECT_TRUE(told.Contains(c.cause)) << told;
        EXPECT_TRUE(told.Contains("Impossibile aprire")) << told;
        EXPECT_EQ(told.Freq('\n'), 1) << "told once";
    }
}

TEST_F(PipelineTest, CancelledOpenChangesNothing)
{
    OpenFile(MakeImage("kept.png", 40, 30));
    // Makes the working image 60 x 45 against a source of 40 x 30, so a cancel that went back to
    // the opened picture would be noticed.
    Click(frame->ZoomIn);
    const Seen before = Look();
    wxTEST_DIALOG(Click(frame->ButtonOpen), ExpectFileChoice("", wxID_CANCEL));
    ExpectUnchanged(before);
}

TEST_F(PipelineTest, OpeningAgainStartsFresh)
{
    const wxString path = MakeImage("again.png", 200, 100);
    OpenFile(path);
    Click(frame->Scale);
    const wxString preview = tempfilename.GetFullPath();
    ASSERT_TRUE(wxFileExists(preview));
    // The same path again while the working image is 500 x 250. Skipping the decode for a file
    // already open would leave that rescale in place.
    OpenFile(path);
    Labels("200", "100", 100, "100");
    EXPECT_EQ(Working(), wxSize(200, 100)) << "a fresh decode, not the rescale";
    EXPECT_EQ(PreviewImageSize(), wxSize(200, 100));
    EXPECT_TRUE(wxFileExists(preview)) << "Open leaves the last preview file alone";
}

TEST_F(PipelineTest, NamesWithUrlAndMarkupCharactersShowTheRightPicture)
{
    // "%41" must not turn into "A": a file of that name would be shown.
    MakeImage("aA.png", 30, 30);
    // The sizes all differ from each other and from the 30 x 30 decoy, so the preview's size tells
    // which file is shown.
    const struct
    {
        const char* name;
        wxSize size;
    } cases[] = {{"a%41.png", {100, 50}},
                 {"hash#tag.png", {60, 40}},
                 {"fish &amp; chips.png", {70, 20}},
                 {"Tom & Jerry.png", {50, 50}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenFile(MakeImage(c.name, c.size.x, c.size.y));
        EXPECT_EQ(frame->LabelFileName->GetLabelText(), c.name) << "shown as named";
        // Compares two yes-or-no answers: the raw label has a doubled ampersand exactly when the
        // name has an ampersand. Tom & Jerry.png is set as Tom && Jerry.png, because a single one
        // would be taken as the mark of a shortcut key and not be drawn.
        EXPECT_EQ(frame->LabelFileName->GetLabel().Find("&&") == wxNOT_FOUND,
                  wxString(c.name).Find('&') == wxNOT_FOUND)
            << "an ampersand is not a mnemonic marker";
        EXPECT_EQ(PreviewImageSize(), c.size) << "the pane shows this file's picture";
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

// ----------------------------------------------------------------------------
// Rescaling
// ----------------------------------------------------------------------------

TEST_F(PipelineTest, WebSizeWritesTheJpegPreviewAndItsSize)
{
    OpenFile(MakeImage("photo.png", 1000, 800));
    Click(frame->Scale);
    EXPECT_EQ(Working(), wxSize(500, 400));
    Labels("500", "400", 50, "50");
    ExpectPreviewOfTempFile();
    EXPECT_EQ(PreviewImageSize(), wxSize(500, 400));
    // Comparing whole files pins the pixels and the quality at once: another quality setting would
    // give other bytes.
    EXPECT_EQ(ReadAll(tempfilename.GetFullPath()), EncodeJpeg(mytempimage, 90))
        << "stored as a JPEG of quality 90";
    EXPECT_EQ(myimage.GetSize(), wxSize(1000, 800)) << "the source stays as opened";
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "photo.png");
}

TEST_F(PipelineTest, APreviewThatCannotBeWrittenIsToldAndChangesNothing)
{
    // Web size, and the slider, which stands at its new place before the
    // rescale fails: the percent beside it must go back with the rest.
    const struct
    {
        const char* command;
        std::function<void()> give;
    } commands[] = {{"web size", [&] { Click(frame->Scale); }},
                    {"slider", [&]
                     {
                         Slide(wxEVT_SCROLL_CHANGED, 37);
                         Drain();
                     }}};
    for (const auto& c : commands)
    {
        SCOPED_TRACE(c.command);
        log.Clear();
        OpenFile(MakeImage("kept.png", 1000, 800));
        Click(frame->WxBitmapButton1); // 666 x 533, written, larger than the pane
        const Seen before = Look();
        ASSERT_EQ(before.zoom, "66");
        ASSERT_TRUE(PanePaints(before.shown));
        // Moves away from the top left corner, so a pane that reloaded its page would give itself
        // away by jumping back. The ASSERT below makes sure that the picture was large enough to
        // scroll at all.
        frame->htmlWindow->Scroll(2, 3);
        wxPoint scrolled;
        frame->htmlWindow->GetViewStart(&scrolled.x, &scrolled.y);
        ASSERT_NE(scrolled, wxPoint(0, 0));
        // Something in the preview's place that no JPEG can be written over.
        const wxString preview = tempfilename.GetFullPath();
        ASSERT_TRUE(wxRemoveFile(preview));
        // A folder cannot be opened as a file for writing, not even by root, whom a mere lack of
        // write permission would not stop.
        ASSERT_TRUE(wxFileName::Mkdir(preview, 0700));
        c.give();
        EXPECT_TRUE(log.Mentions("Cannot write the preview")) << log.Problems();
        EXPECT_TRUE(log.Mentions("Impossibile scrivere l'anteprima"));
        EXPECT_TRUE(log.Mentions("nothing was changed"));
        // The labels, the slider, the pane, the KB and the working image: all
        // as they were.
        ExpectUnchanged(before);
        wxPoint view;
        frame->htmlWindow->GetViewStart(&view.x, &view.y);
        EXPECT_EQ(view, scrolled) << "scrolled as it was";
        // PanePaints held at this position before the scroll, so the comparison is repeated from
        // the same place.
        frame->htmlWindow->Scroll(0, 0);
        EXPECT_TRUE(PanePaints(before.shown))
            << "no blank page: the pane goes on with what it showed";

        // With the folder gone the next command must work, and from the right start: two thirds of
        // 666 x 533 is 444 x 355. Had the failed web size left 500 x 400 behind, the result would
        // be 333 x 266.
        ASSERT_TRUE(wxFileName::Rmdir(preview));
        log.Clear();
        Click(frame->WxBitmapButton1);
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(Working(), wxSize(444, 355)) << "from the size the failed command left";
        ExpectPreviewOfTempFile();
    }
}

TEST_F(PipelineTest, RescaleCommandsGiveTheirSizesSliderAndPercentage)
{
    // The steps of a case build on each other. Zooming takes two thirds or one and a half times
    // the working image and cuts off fractions, so out and in do not cancel: 10 rows become 6 and
    // then 9.
    struct Step
    {
        const char* command; // web, in, out, or slider:<position>
        int w, h, slider;
        const char* zoom;
    };
    // Web size starts from the source, which is how it brings back 500 x 500 after a 3 x 3 picture
    // was reduced to nothing. The percentage compares widths, 500 x 100 / 3 = 16666, while the
    // slider stops at 200. One side of 0 empties the whole image: 1001 x 1 at 500 wide would be
    // less than one row high, so both sides read 0.
    const struct
    {
        const char* what;
        wxSize source;
        std::vector<Step> steps;
    } cases[] = {
        {"web size 1024x768", {1024, 768}, {{"web", 500, 375, 48, "48"}}},
        {"web size enlarges 200x100", {200, 100}, {{"web", 500, 250, 200, "250"}}},
        {"web size of a 500-wide source", {500, 300}, {{"web", 500, 300, 100, "100"}}},
        {"slider to 50 on 333x333", {333, 333}, {{"slider:50", 166, 166, 49, "49"}}},
        {"zoom out then in", {1000, 10}, {{"out", 666, 6, 66, "66"}, {"in", 999, 9, 99, "99"}}},
        {"zoom out to nothing",
         {3, 3},
         {{"out", 2, 2, 66, "66"}, {"out", 1, 1, 33, "33"}, {"out", 0, 0, 0, "0"}}},
        {"zoom in from nothing stays empty",
         {3, 3},
         {{"slider:0", 0, 0, 0, "0"}, {"in", 0, 0, 0, "0"}, {"web", 500, 500, 200, "16666"}}},
        {"web size of 1001x1 empties", {1001, 1}, {{"web", 0, 0, 0, "0"}}},
        {"no zoom in at 4000 on a side", {4000, 10}, {{"in", 4000, 10, 100, "100"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Opening resets the working image and the zoom controls, so no case starts from the
        // results of the one before.
        OpenFile(MakeImage("source.png", c.source.x, c.source.y));
        for (const Step& s : c.steps)
        {
            SCOPED_TRACE(s.command);
            const wxString command(s.command);
            if (command == "web")
                Click(frame->Scale);
            else if (command == "in")
                Click(frame->ZoomIn);
            else if (command == "out")
                Click(frame->WxBitmapButton1);
            else
            {
                long pos;
                command.AfterFirst(':').ToLong(&pos);
                // The slider need not stay where it was put: 50% of 333 is 166 whole pixels, and
                // 166 x 100 / 333 gives 49, to which slider and label then move.
                Slide(wxEVT_SCROLL_CHANGED, int(pos));
                Drain();
            }
            EXPECT_EQ(Working(), wxSize(s.w, s.h));
            Labels(wxString::Format("%d", s.w), wxString::Format("%d", s.h), s.slider, s.zoom);
        }
    }
}

TEST_F(PipelineTest, ZoomInFourTimesThenStops)
{
    OpenFile(MakeImage("big.jpg", 1000, 800, wxBITMAP_TYPE_JPEG));
    // Both sides grow by half with fractions dropped, so 3375 becomes 5062. The fourth step still
    // goes through because 3375 x 2700 is below 4000 on both sides; the fifth starts from 5062 and
    // leaves everything as it is.
    const struct
    {
        int w, h, slider;
        const char* zoom;
    } steps[] = {{1500, 1200, 150, "150"},
                 {2250, 1800, 200, "225"},
                 {3375, 2700, 200, "337"},
                 {5062, 4050, 200, "506"},
                 {5062, 4050, 200, "506"}};
    for (const auto& s : steps)
    {
        // Shares the data of the current working image, so the check below notices a replacement
        // even of the same size.
        const wxImage before = mytempimage;
        Click(frame->ZoomIn);
        EXPECT_EQ(Working(), wxSize(s.w, s.h));
        Labels(wxString::Format("%d", s.w), wxString::Format("%d", s.h), s.slider, s.zoom);
        // True in the fifth step alone: the fourth also ends at 5062 but starts from 3375.
        if (s.w == 5062 && before.GetWidth() == 5062)
        {
            EXPECT_TRUE(mytempimage.IsSameAs(before)) << "the fifth Zoom In does nothing";
        }
    }
}

TEST_F(PipelineTest, SameSizeRescaleKeepsTheSourcePixelsAndStillWritesThePreview)
{
    OpenFile(MakeImage("exact.png", 500, 200));
    Click(frame->Scale);
    ASSERT_EQ(Working(), wxSize(500, 200));
    // Equal pixels but separate data. A rescale to the present size must not resample, yet the
    // working image has to remain its own, or a later change to it could reach the source.
    EXPECT_EQ(memcmp(mytempimage.GetData(), myimage.GetData(), 500 * 200 * 3), 0);
    EXPECT_FALSE(mytempimage.IsSameAs(myimage));
    Labels("500", "200", 100, "100");
    ExpectPreviewOfTempFile();
}

TEST_F(PipelineTest, AnEmptyResultShowsNoPictureAndNoKilobytes)
{
    // Whatever came before: a preview of this picture, none yet, or one of
    // a picture opened earlier. An empty result shows none of them.
    struct Case
    {
        const char* what;
        std::function<void()> before; // leaves a 3 x 3 picture opened
        std::function<void()> empty;
    };
    // An empty image is reached in two ways: by zooming out from 1 x 1, where two thirds of a
    // pixel is cut to 0, and by moving the slider to 0.
    const Case cases[] = {
        {"after a preview of the same picture",
         [&]
         {
             OpenFile(MakeImage("tiny.png", 3, 3));
             Click(frame->WxBitmapButton1);
             Click(frame->WxBitmapButton1); // 1 x 1, written
         },
         [&] { Click(frame->WxBitmapButton1); }},
        {"right after opening", [&] { OpenFile(MakeImage("tiny.png", 3, 3)); },
         [&] { Slide(wxEVT_SCROLL_CHANGED, 0); }},
        {"after a preview of another picture",
         [&]
         {
             OpenFile(MakeImage("first.png", 417, 263));
             Click(frame->Scale); // 500 x 315, written
             OpenFile(MakeImage("tiny.png", 3, 3));
         },
         [&] { Slide(wxEVT_SCROLL_CHANGED, 0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        Drain();
        const wxString preview = tempfilename.GetFullPath();
        // Holds the bytes of the preview file, or nothing where there is none. The same expression
        // after the command then covers both a preview that was rewritten and one that newly
        // appeared.
        const std::string stored = wxFileExists(preview) ? ReadAll(preview) : std::string();
        log.Clear();
        c.empty();
        Drain();
        EXPECT_FALSE(mytempimage.IsOk());
        Labels("0", "0", 0, "0");
        EXPECT_EQ(frame->LabelImageSize->GetLabel(), "0");
        EXPECT_FALSE(frame->htmlWindow->Picture().IsOk()) << "no stale picture";
        EXPECT_EQ(PreviewImageSize(), wxDefaultSize) << "an empty page";
        EXPECT_EQ(wxFileExists(preview) ? ReadAll(preview) : std::string(), stored)
            << "nothing written for nothing";
        EXPECT_TRUE(log.Empty()) << "no message, and no assertion: " << log.Problems();

        // Back to a picture: the preview and its size come back together.
        Click(frame->Scale);
        // Possible only from the source, which is still 3 x 3; the working image has no size left
        // to enlarge.
        EXPECT_EQ(Working(), wxSize(500, 500));
        ExpectPreviewOfTempFile();
    }
}

TEST_F(PipelineTest, NothingOpenedMeansRescalesDoNothing)
{
    // The snapshot of a window without a picture holds images without data, and IsSameAs takes two
    // of those as the same.
    const auto before = Look();
    Click(frame->Scale);
    Click(frame->ZoomIn);
    Click(frame->WxBitmapButton1);
    Menu(1033);
    ExpectUnchanged(before);
    EXPECT_FALSE(wxFileExists(tempfilename.GetFullPath()));

    // The two events of a drag: the thumb on its way, then the place where it ends. With no
    // picture to measure against, the percentage is just the slider's position.
    Slide(wxEVT_SCROLL_THUMBTRACK, 40);
    Slide(wxEVT_SCROLL_CHANGED, 40);
    Drain();
    EXPECT_EQ(frame->LabelZoom->GetLabel(), "40") << "only the label follows";
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "0");
    EXPECT_FALSE(mytempimage.IsOk());
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PipelineTest, TooLargeTargetIsRefusedWithAMessage)
{
    // Past what a JPEG can hold: Web size asks 500 x 500000 of 1 x 1000, and
    // the slider at 200% asks 80000 x 82 of 40000 x 41, the slider and its
    // percent standing there before the refusal.
    const struct
    {
        // The sides of a JPEG are 16-bit numbers, 65535 at most. Each target breaks that limit on
        // one side only, so both sides have to be checked.
        const char* command;
        int width, height;
        std::function<void()> give;
    } commands[] = {{"web size", 1, 1000, [&] { Click(frame->Scale); }},
                    {"slider", 40000, 41,
                     [&]
                     {
                         Slide(wxEVT_SCROLL_CHANGED, ScaleMath::sliderMax);
                         Drain();
                     }}};
    for (const auto& c : commands)
    {
        SCOPED_TRACE(c.command);
        log.Clear();
        OpenFile(MakeImage("needle.png", c.width, c.height));
        // The source has to open in full, as only the target is meant to be too large. If opening
        // failed, the checks below would say nothing about the rescale.
        ASSERT_EQ(Working(), wxSize(c.width, c.height)) << log.Problems();
        const Seen before = Look();
        c.give();
        ExpectUnchanged(before);
        EXPECT_TRUE(log.Mentions("too large")) << log.Problems();
        EXPECT_TRUE(log.Mentions("troppo grande"));
    }
}

TEST_F(PipelineTest, ClosingAfterARescaleDeletesThePreview)
{
    OpenFile(MakeImage("closing.png", 50, 50));
    Click(frame->Scale);
    // The path is copied while the window is open, because the checks on it come after the window
    // has closed.
    const wxString preview = tempfilename.GetFullPath();
    ASSERT_TRUE(wxFileExists(preview));
    frame->Close();
    EXPECT_FALSE(wxFileExists(preview));
    EXPECT_FALSE(wxDirExists(wxPathOnly(preview)));
}

// ----------------------------------------------------------------------------
// Save
// ----------------------------------------------------------------------------

TEST_F(PipelineTest, SaveBeforeOpeningShowsNoDialog)
{
    wxTestingModalHook noDialogExpected(__FILE__, __LINE__); // any dialog fails the test
    Click(frame->ButtonSave);
    // The menu entry is tried under the same hook as the button, so a dialog from either one is
    // caught.
    Menu(1002);
    noDialogExpected.CheckUnmetExpectations();
}

TEST_F(PipelineTest, SaveWritesTheFormatOfTheExtension)
{
    OpenFile(MakeImage("source.png", 90, 60));
    Click(frame->Scale);
    // Upper and mixed case belong here because the extension must select the format in any
    // spelling. Reading back goes by content, so a PNG written under a BMP name would be found
    // out.
    const struct
    {
        const char* name;
        wxBitmapType type;
    } cases[] = {{"out.png", wxBITMAP_TYPE_PNG},
                 {"OUT2.PNG", wxBITMAP_TYPE_PNG},
                 {"out.jpg", wxBITMAP_TYPE_JPEG},
                 {"out.bmp", wxBITMAP_TYPE_BMP},
                 {"out.Bmp", wxBITMAP_TYPE_BMP}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SaveAs(Scratch(c.name));
        wxImage back;
        ASSERT_TRUE(back.LoadFile(Scratch(c.name), wxBITMAP_TYPE_ANY));
        EXPECT_EQ(back.GetType(), c.type) << "by content";
        EXPECT_EQ(back.GetSize(), wxSize(500, 333)) << "the working image, not the source";
    }
    EXPECT_EQ(ReadAll(Scratch("out.jpg")), EncodeJpeg(mytempimage, 90)) << "quality 90";
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

namespace
{
// Which format a file's first bytes say it holds.
wxString FormatByContent(const std::string& bytes)
{
    if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0)
        return "jpg";
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0)
        return "png";
    if (bytes.compare(0, 2, "BM") == 0)
        return "bmp";
    // Bytes 4 to 7 hold a length that varies from file to file, so the two names are compared
    // around it.
    if (bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
        return "webp";
    // The first four bytes are the size of the box; its type ftyp and the brand avif follow.
    if (bytes.compare(4, 8, "ftypavif") == 0)
        return "avif";
    // Equals none of the extensions in the test below, so an unknown format fails the comparison
    // there.
    return "?";
}
} // namespace

TEST_F(PipelineTest, ANameWithoutExtensionGetsTheSelectedFiltersExtension)
{
    OpenFile(MakeImage("source.png", 31, 21));
    // The save dialog's filters in their order, as the user picks one.
    const char* const extensions[] = {"jpg", "png", "bmp", "webp", "avif"};
    // A position in the list doubles as the filter's index in the dialog, so a filter added or
    // moved there needs the same change here.
    for (int filter = 0; filter < int(std::size(extensions)); ++filter)
    {
        SCOPED_TRACE(extensions[filter]);
        frame->WxSaveFileDialog1->SetFilterIndex(filter);
        // Each filter gets a name of its own, so a file left by an earlier round cannot satisfy
        // the checks of a later one.
        const wxString typed = Scratch(wxString::Format("plain%d", filter));
        SaveAs(typed);
        EXPECT_FALSE(wxFileExists(typed));
        EXPECT_EQ(FormatByContent(ReadAll(typed + "." + extensions[filter])), extensions[filter]);
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PipelineTest, SaveRightAfterOpenReencodesTheDecodedPixels)
{
    const wxString source = MakeImage("camera.jpg", 120, 80, wxBITMAP_TYPE_JPEG);
    OpenFile(source);
    SaveAs(Scratch("copy.jpg"));
    EXPECT_NE(ReadAll(Scratch("copy.jpg")), ReadAll(source)) << "never a byte copy";
    // Save writes the working image, but right after opening its pixels equal those of myimage, so
    // the source can serve for the expected bytes.
    EXPECT_EQ(ReadAll(Scratch("copy.jpg")), EncodeJpeg(myimage, 90));
}

TEST_F(PipelineTest, SaveReplacesAnExistingFileWithoutAQuestion)
{
    OpenFile(MakeImage("first.png", 40, 40));
    const wxString target = Scratch("target.png");
    SaveAs(target);
    // Takes the working image from 40 x 40 to 60 x 60 between the saves, so the size read back
    // tells which of the two the file holds.
    Click(frame->ZoomIn);
    SaveAs(target); // wxTEST_DIALOG fails on any further dialog
    wxImage back;
    ASSERT_TRUE(back.LoadFile(target));
    EXPECT_EQ(back.GetSize(), wxSize(60, 60));
}

namespace
{
// The question before the open picture is replaced: its words learnt, and
// answered as the user would.
class AnswerReplaceQuestion : public wxExpectModalBase<wxMessageDialog, AnswerReplaceQuestion>
{
public:
    // The string behind asked belongs to the test and must live until the dialog has come up; only
    // the pointer is kept here.
    AnswerReplaceQuestion(int answer, wxString* asked) : m_answer(answer), m_asked(asked) {}

protected:
    // Runs in place of showing the dialog, and its return value reaches the window's code as the
    // user's answer. The method is const, so the words leave through the pointer.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        *m_asked = dialog->GetMessage() + "\n" + dialog->GetTitle() + "\n" + dialog->GetYesLabel() +
                   "\n" + dialog->GetNoLabel();
        return m_answer;
    }

private:
    int m_answer;
    wxString* m_asked;
};
} // namespace

TEST_F(PipelineTest, SaveOverTheOpenPictureAsksFirstAndNoKeepsIt)
{
    const wxString original = MakeImage("original.png", 64, 48);
    // A link target without a folder is looked up from the link's own folder, so this leads to the
    // original beside it.
    ASSERT_EQ(::symlink("original.png", Scratch("link.png").fn_str()), 0);
    // A second name for the same file, with no link to follow: comparing resolved paths alone
    // would take it for a different file.
    ASSERT_EQ(::link(original.fn_str(), Scratch("hard.png").fn_str()), 0);
    OpenFile(original);
    // From here on the working image differs from the file, so a save that went ahead in spite of
    // the No would change the bytes compared below.
    Click(frame->ZoomIn);
    ASSERT_EQ(Working(), wxSize(96, 72));
    const std::string before = ReadAll(original);
    // Under its own name, through a link and a hard link: the same file.
    for (const char* name : {"original.png", "link.png", "hard.png"})
    {
        SCOPED_TRACE(name);
        // Starts empty in each round, so words from an earlier question cannot pass for this
        // one's.
        wxString asked;
        // Two dialogs are expected in this order: the choice of a file, then the question. If the
        // question does not come, its expectation stays unmet and the test fails.
        wxTEST_DIALOG(Click(frame->ButtonSave), ExpectFileChoice(Scratch(name)),
                      AnswerReplaceQuestion(wxID_NO, &asked));
        // The question names the path the user chose, even where that is a link to the original.
        EXPECT_TRUE(asked.Contains("\"" + Scratch(name) + "\" is the picture open in the window"))
            << asked;
        EXPECT_TRUE(asked.Contains("è l'immagine aperta nella finestra")) << asked;
        EXPECT_TRUE(asked.Contains("Replace - Sostituisci")) << asked;
        EXPECT_TRUE(asked.Contains("Keep it - Conservala")) << asked;
        EXPECT_EQ(ReadAll(original), before) << "No keeps it";
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
    // Another file is replaced without a question (wxTEST_DIALOG fails on
    // any dialog it was not told of).
    SaveAs(Scratch("copy.png"));
    // The first save creates the file; this one is the replacement that must pass without a
    // question.
    SaveAs(Scratch("copy.png"));
    EXPECT_EQ(wxImage(Scratch("copy.png")).GetSize(), wxSize(96, 72));
    // Yes replaces it.
    wxString asked;
    wxTEST_DIALOG(Click(frame->ButtonSave), ExpectFileChoice(original),
                  AnswerReplaceQuestion(wxID_YES, &asked));
    EXPECT_EQ(wxImage(original).GetSize(), wxSize(96, 72));
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PipelineTest, RefusedExtensionsWriteNothing)
{
    OpenFile(MakeImage("source.png", 20, 20));
    // Even out.jpeg is refused, although jpg is accepted. With out.v2 the part after the dot
    // counts as an extension, so the selected filter does not complete the name as it does for one
    // without a dot.
    for (const char* name : {"out.jpeg", "out.tiff", "out.giff", "out.v2"})
    {
        SCOPED_TRACE(name);
        log.Clear();
        SaveAs(Scratch(name));
        EXPECT_FALSE(wxFileExists(Scratch(name)));
        EXPECT_TRUE(log.Mentions("selects no image format")) << log.Problems();
    }
    // Read but not written: the user is told which, not that the name is
    // wrong.
    for (const char* name : {"out.heic", "out.heif"})
    {
        SCOPED_TRACE(name);
        log.Clear();
        SaveAs(Scratch(name));
        EXPECT_FALSE(wxFileExists(Scratch(name)));
        EXPECT_TRUE(log.Mentions("can be read but not written")) << log.Problems();
        EXPECT_TRUE(log.Mentions("si può leggere ma non scrivere")) << log.Problems();
    }
}

TEST_F(PipelineTest, SavingAnEmptyImageSaysThereIsNothingToSave)
{
    OpenFile(MakeImage("tiny.png", 1, 1));
    // Two thirds of one pixel is cut to 0, which leaves no image while a picture is still open.
    Click(frame->WxBitmapButton1);
    ASSERT_FALSE(mytempimage.IsOk());
    // Told before any dialog asks for a name: an unanswered dialog fails the
    // test as a toolkit assertion.
    Click(frame->ButtonSave);
    EXPECT_TRUE(log.Mentions("nothing to save")) << log.Problems();
    EXPECT_TRUE(log.Mentions("Niente da salvare"));
}

TEST_F(PipelineTest, SaveToAnUnwritablePlaceIsReported)
{
    // Save needs an open picture to get as far as writing; without one it ends before any dialog.
    OpenFile(MakeImage("source.png", 20, 20));
    SaveAs("/proc/vlqimed-test.png"); // not even root can create files there
    EXPECT_FALSE(wxFileExists("/proc/vlqimed-test.png"));
    EXPECT_TRUE(log.Mentions("was not saved")) << log.Problems();
}
