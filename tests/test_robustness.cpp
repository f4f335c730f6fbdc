// What keeps the window alive and honest with real pictures: pictures
// larger than the display can show, an Open that takes its time, and
// commands that follow each other faster than the work behind them.

#include "gui_fixture.h"
#include "window/PreviewPane.h"
#include "test_support.h"
#include "untrusted_files.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/anidecod.h> // wxImageArray
#include <wx/imaggif.h>
#include <wx/menu.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "encode/Flatten.h"
#include "text/Messages.h"
#include "scale/ScaleMath.h"

namespace
{
// The largest per-channel difference between two pictures of one size.
int Difference(const wxImage& a, const wxImage& b)
{
    if (a.GetSize() != b.GetSize())
        return 256;
    const unsigned char *p = a.GetData(), *q = b.GetData();
    int worst = 0;
    for (size_t i = 0, n = size_t(a.GetWidth()) * a.GetHeight() * 3; i < n; ++i)
        worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    return worst;
}

// Writes an animated GIF of three photo-like w x h frames, from seed on;
// withHoles gives each frame a transparent band down its left side.
// The names of the files in folder, sorted.
std::vector<wxString> FilesIn(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name); more; more = dir.GetNext(&name))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteAnimation(const wxString& path, int w, int h, unsigned seed, bool withHoles)
{
    wxImageArray frames;
    for (unsigned i = 0; i < 3; ++i)
    {
        wxImage indexed;
        wxPalette* palette = nullptr;
        if (!wxQuantize::Quantize(PhotoLike(w, h, seed + i), indexed, &palette,
                                  withHoles ? 64 : 256, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE))
            return false;
        if (withHoles)
        {
            delete palette;
            // A hole in each frame, in a colour of its own.
            indexed.SetRGB(wxRect(0, 0, 9, h), 255, 0, 255);
            if (!wxQuantize::Quantize(indexed.Copy(), indexed, &palette, 256, nullptr,
                                      wxQUANTIZE_FILL_DESTINATION_IMAGE))
                return false;
        }
        indexed.SetPalette(*palette);
        delete palette;
        if (withHoles)
            indexed.SetMaskColour(indexed.GetRed(0, 0), indexed.GetGreen(0, 0),
                                  indexed.GetBlue(0, 0));
        frames.Add(indexed);
    }
    wxFileOutputStream out(path);
    return out.IsOk() && wxGIFHandler().SaveAnimation(frames, &out, false, 80);
}
} // namespace

class RobustnessTest : public FrameTest
{
protected:
    wxString StatusText() const { return frame->WxStatusBar1->GetStatusText(); }
    bool Fits(const wxSize& shown) const
    {
        return shown.x > 0 && shown.y > 0 && shown.x <= ScaleMath::maxShownSide &&
               shown.y <= ScaleMath::maxShownSide &&
               std::int64_t(shown.x) * shown.y <= ScaleMath::maxShownPixels;
    }
};

// ----------------------------------------------------------------------------
// pictures larger than the display
// ----------------------------------------------------------------------------

TEST_F(RobustnessTest, PicturesBeyondTheDisplayBoundShowReducedAndKeepTheirSize)
{
    // A panorama wider than any X pixmap, and a picture within the side
    // limit whose pixmap would take more than the budget.
    struct Case
    {
        const char* name;
        int width, height;
        wxBitmapType type;
    };
    const Case cases[] = {
        {"panorama.png", 40000, 400, wxBITMAP_TYPE_PNG},
        {"large.jpg", 8200, 8200, wxBITMAP_TYPE_JPEG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxImage picture = PhotoLike(c.width, c.height, 77);
        // The quickest deflate: the file's size is not what is tested.
        picture.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
        ASSERT_TRUE(picture.SaveFile(Scratch(c.name), c.type));
        log.Clear();
        OpenFile(Scratch(c.name));
        ASSERT_EQ(frame->LabelImageWidth->GetLabel(), wxString::Format("%d", c.width))
            << log.Problems();
        EXPECT_EQ(frame->LabelImageHeight->GetLabel(), wxString::Format("%d", c.height));
        EXPECT_EQ(Working(), wxSize(c.width, c.height)) << "the work keeps the real size";
        Drain(); // painted: a pixmap the server refused would have ended the program here
        const wxSize shown = PreviewImageSize();
        EXPECT_TRUE(Fits(shown)) << shown.x << " x " << shown.y;
        EXPECT_NEAR(double(shown.x) * c.height / (double(shown.y) * c.width), 1.0, 0.01)
            << "proportions kept";
        EXPECT_TRUE(
            StatusText().Contains(wxString::Format("Preview %dx%d, reduced", shown.x, shown.y)))
            << StatusText();
        EXPECT_TRUE(StatusText().Contains("ridotta")) << StatusText();
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }

    // A rescale of the panorama at full size: its JPEG is shown reduced too.
    OpenFile(Scratch("panorama.png"));
    Slide(wxEVT_SCROLL_CHANGED, 100);
    Drain();
    ASSERT_EQ(Working(), wxSize(40000, 400));
    EXPECT_TRUE(wxFileExists(tempfilename.GetFullPath()));
    EXPECT_TRUE(Fits(PreviewImageSize()));
    EXPECT_TRUE(StatusText().Contains("reduced from")) << StatusText();

    // Back within the bound: natural size, and the note goes.
    Click(frame->Scale);
    Drain();
    EXPECT_EQ(PreviewImageSize(), wxSize(500, 5));
    EXPECT_EQ(StatusText(), "");
}

TEST_F(RobustnessTest, AnAnimationOnACanvasBeyondTheBoundShowsItsStillFirstFrame)
{
    // Two 1 x 1 frames on a 40000 x 400 canvas: the frame fits, the canvas
    // the pane would play does not.
    const char gif[] =
        "\x47\x49\x46\x38\x39\x61\x40\x9c\x90\x01\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04"
        "\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x21\xf9"
        "\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
    {
        wxFileOutputStream out(Scratch("wide.gif"));
        out.Write(gif, sizeof gif - 1);
    }
    OpenFile(Scratch("wide.gif"));
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "1") << log.Problems();
    frame->htmlWindow->Refresh();
    frame->htmlWindow->Update();
    Drain(); // painted: a canvas the server refused would have ended the program here
    EXPECT_EQ(PreviewImageSize(), wxSize(1, 1));
    EXPECT_TRUE(frame->htmlWindow->Picture().IsOk()) << "the still frame, from memory";
    EXPECT_FALSE(frame->htmlWindow->Playing());
}

TEST_F(RobustnessTest, APreviewThatCannotBeWrittenLeavesThePaneAsItWas)
{
    // An animation the pane plays, and a picture it shows reduced with a
    // note: a rescale whose preview cannot be written keeps both, the note
    // included, even after a failed Open; the animation plays on.
    ASSERT_TRUE(WriteAnimation(Scratch("moving.gif"), 137, 129, 4, false));
    // Wider than the pane shows, and no more: the note is what matters.
    wxImage panorama = PhotoLike(40000, 60, 8);
    panorama.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
    ASSERT_TRUE(panorama.SaveFile(Scratch("panorama.png"), wxBITMAP_TYPE_PNG));
    {
        wxFileOutputStream out(Scratch("damaged.gif"));
        out.Write("GIF89a\x10\x00", 8);
    }
    const struct
    {
        const char* file;
        bool animated;
    } cases[] = {{"moving.gif", true}, {"panorama.png", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        OpenFile(Scratch(c.file));
        Drain();
        const wxSize shown = PreviewImageSize();
        const wxImage picture = frame->htmlWindow->Picture();
        const wxString status = StatusText();
        EXPECT_EQ(status.Contains("reduced from"), !c.animated) << status;
        OpenFile(Scratch("damaged.gif"));
        ASSERT_TRUE(log.Mentions("damaged.gif")) << log.Problems();
        const wxString preview = tempfilename.GetFullPath();
        ASSERT_TRUE(wxFileName::Mkdir(preview, 0700)) << "no JPEG can be written over a folder";
        log.Clear();
        const wxSize working = Working();
        const wxString width = frame->LabelImageWidth->GetLabel(),
                       kilobytes = frame->LabelImageSize->GetLabel();
        // Past the first frame, so that going back to it shows.
        if (c.animated)
        {
            ASSERT_TRUE(WaitFor([&] { return frame->htmlWindow->FrameInView() != 0; }));
        }
        const size_t before = frame->htmlWindow->FrameInView();
        Click(frame->WxBitmapButton1);
        const size_t after = frame->htmlWindow->FrameInView();
        EXPECT_EQ(Working(), working) << "no result without its preview";
        EXPECT_EQ(frame->LabelImageWidth->GetLabel(), width);
        EXPECT_EQ(frame->LabelImageSize->GetLabel(), kilobytes);
        EXPECT_TRUE(log.Mentions("Cannot write the preview")) << log.Problems();
        EXPECT_TRUE(log.Mentions("Impossibile scrivere l'anteprima")) << log.Problems();
        EXPECT_EQ(PreviewImageSize(), shown) << "the pane shows what it showed";
        EXPECT_EQ(frame->htmlWindow->Playing(), c.animated);
        if (c.animated)
        {
            // On from the frame it was at, to the next one in time.
            EXPECT_EQ(after, before) << "the frame it was at, not the first";
            EXPECT_TRUE(WaitFor([&] { return frame->htmlWindow->FrameInView() != after; }));
            EXPECT_EQ(frame->htmlWindow->Picture().GetSize(), shown);
        }
        else
            EXPECT_TRUE(frame->htmlWindow->Picture().IsSameAs(picture));
        EXPECT_EQ(StatusText(), status);
        ASSERT_TRUE(wxFileName::Rmdir(preview));
    }
}

TEST_F(RobustnessTest, AnAnimationPlaysFromMemoryAndTheFolderHoldsOnlyThePreview)
{
    // Frames with a hole down their left side, where the page shows.
    ASSERT_TRUE(WriteAnimation(Scratch("moving.gif"), 37, 29, 1, true));
    ASSERT_TRUE(wxImage(Scratch("moving.gif"), wxBITMAP_TYPE_GIF).IsTransparent(4, 14));
    const wxString folder = frame->PreviewFolder();
    OpenFile(Scratch("moving.gif"));
    PreviewPane* pane = frame->htmlWindow;
    ASSERT_TRUE(pane->Playing()) << log.Problems();
    EXPECT_EQ(FilesIn(folder), std::vector<wxString>()) << "nothing written to play it";
    EXPECT_EQ(PreviewImageSize(), wxSize(37, 29));

    // The real event loop's timer moves it on, frame after frame, and round
    // again; each frame in view is what the pane paints.
    std::vector<wxImage> seen;
    for (size_t next : {1, 2, 0, 1})
    {
        SCOPED_TRACE(next);
        ASSERT_TRUE(WaitFor([&] { return pane->FrameInView() == next; }, 2000));
        const wxImage& shown = pane->Picture();
        ASSERT_EQ(shown.GetSize(), wxSize(37, 29));
        ASSERT_TRUE(shown.HasAlpha());
        EXPECT_TRUE(shown.IsTransparent(4, 14)) << "the hole shows the page";
        EXPECT_FALSE(shown.IsTransparent(30, 14));
        // Painted over the pane's page, white, which shows through the holes.
        EXPECT_EQ(pane->GetBackgroundColour(), *wxWHITE);
        EXPECT_TRUE(PanePaints(OnWhite(shown), pane->GetBackgroundColour()));
        EXPECT_FALSE(PanePaints(OnWhite(shown), *wxBLACK)) << "the holes let the page through";
        seen.push_back(shown);
    }
    EXPECT_FALSE(seen[0].IsSameAs(seen[1]));
    EXPECT_NE(
        seen[0].GetRed(30, 14) << 16 | seen[0].GetGreen(30, 14) << 8 | seen[0].GetBlue(30, 14),
        seen[1].GetRed(30, 14) << 16 | seen[1].GetGreen(30, 14) << 8 | seen[1].GetBlue(30, 14))
        << "frames of different photos";
    EXPECT_TRUE(seen[3].IsSameAs(seen[0])) << "the same frame the next time round";

    // A rescale replaces it with its still JPEG, the only file in the folder.
    Click(frame->WxBitmapButton1);
    Drain();
    EXPECT_FALSE(pane->Playing());
    EXPECT_EQ(pane->FrameInterval(), 0) << "its timer stopped";
    EXPECT_EQ(PreviewImageSize(), Working());
    EXPECT_EQ(FilesIn(folder), std::vector<wxString>{"redimgtp.jpg"});
    const wxImage still = pane->Picture();
    wxMilliSleep(300);
    Drain();
    EXPECT_TRUE(pane->Picture().IsSameAs(still)) << "nothing plays over it";
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(RobustnessTest, AnotherOpenEndsTheAnimation)
{
    ASSERT_TRUE(WriteAnimation(Scratch("moving.gif"), 41, 23, 5, false));
    ASSERT_TRUE(WriteAnimation(Scratch("other.gif"), 19, 31, 9, true));
    ASSERT_TRUE(PhotoLike(61, 47, 3, true).SaveFile(Scratch("alpha.png"), wxBITMAP_TYPE_PNG));
    PreviewPane* pane = frame->htmlWindow;

    // A still picture after it: shown, and nothing moves any more.
    OpenFile(Scratch("moving.gif"));
    ASSERT_TRUE(pane->Playing()) << log.Problems();
    ASSERT_TRUE(WaitFor([&] { return pane->FrameInView() == 1; }, 2000));
    OpenFile(Scratch("alpha.png"));
    EXPECT_FALSE(pane->Playing());
    EXPECT_EQ(pane->FrameInterval(), 0);
    EXPECT_EQ(PreviewImageSize(), wxSize(61, 47));
    const wxImage still = pane->Picture();
    wxMilliSleep(300);
    Drain();
    EXPECT_TRUE(pane->Picture().IsSameAs(still));
    EXPECT_EQ(PreviewImageSize(), wxSize(61, 47));

    // Another animation after one: the new one, from its first frame.
    OpenFile(Scratch("moving.gif"));
    ASSERT_TRUE(WaitFor([&] { return pane->FrameInView() == 2; }, 2000));
    OpenFile(Scratch("other.gif"));
    ASSERT_TRUE(pane->Playing());
    EXPECT_EQ(pane->FrameInView(), 0u);
    EXPECT_EQ(PreviewImageSize(), wxSize(19, 31));
    EXPECT_EQ(pane->Picture().GetSize(), wxSize(19, 31));
    EXPECT_TRUE(WaitFor([&] { return pane->FrameInView() == 1; }, 2000));
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(RobustnessTest, EachFrameStaysForItsOwnDelay)
{
    // 0 and 10 ms play as 100 ms, as browsers play them; 20 ms and longer
    // as written.
    const struct
    {
        int written, played;
    } cases[] = {{0, 100}, {20, 20}, {10, 100}, {70, 70}, {30, 30}, {110, 110}};
    std::mt19937 random(17);
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t& c : palette)
        c = random() & 0xFFFFFF;
    std::vector<GifFrameSpec> frameList;
    for (const auto& c : cases)
    {
        GifFrameSpec f{0, 0, 13, 11, c.written, 1, {}};
        for (int i = 0; i < 13 * 11; ++i)
            f.pixels.push_back(int(random() % 255));
        frameList.push_back(f);
    }
    {
        wxFileOutputStream out(Scratch("timed.gif"));
        const std::string gif = HandWrittenGif(13, 11, palette, frameList);
        ASSERT_TRUE(out.WriteAll(gif.data(), gif.size()));
    }
    OpenFile(Scratch("timed.gif"));
    PreviewPane* pane = frame->htmlWindow;
    ASSERT_TRUE(pane->Playing()) << log.Problems();
    // Each frame's timer, as the pane plays it: watched until every frame
    // has been in view.
    std::vector<int> interval(std::size(cases), -1);
    const bool all = WaitFor(
        [&]
        {
            interval[pane->FrameInView()] = pane->FrameInterval();
            return std::count(interval.begin(), interval.end(), -1) == 0;
        },
        5000);
    ASSERT_TRUE(all);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(interval[i], cases[i].played) << "frame " << i << ", " << cases[i].written;
}

// ----------------------------------------------------------------------------
// commands in quick succession
// ----------------------------------------------------------------------------

TEST_F(RobustnessTest, ACommandAfterASliderReleaseActsOnWhatTheUserDidLast)
{
    OpenFile(MakeImage("photo.png", 1024, 768));
    // Released at 50 and Web size clicked before the loop came round: Web
    // size is the last word.
    Slide(wxEVT_SCROLL_CHANGED, 50);
    Click(frame->Scale);
    Drain();
    EXPECT_EQ(Working(), wxSize(500, 375));
    EXPECT_EQ(frame->ZoomSlider->GetValue(), 48);

    // Zoom In after a release goes on from the released size.
    Slide(wxEVT_SCROLL_CHANGED, 50);
    Click(frame->ZoomIn);
    Drain();
    EXPECT_EQ(Working(), wxSize(768, 576));

    // Closing first: the rescale never runs into the removed folder.
    Slide(wxEVT_SCROLL_CHANGED, 30);
    log.Clear();
    frame->Close(true);
    Drain();
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(RobustnessTest, ChainedRescalesEqualOneRescaleOfTheSource)
{
    OpenFile(MakeImage("chain.png", 1000, 750));
    const wxImage source = myimage.Copy();
    Click(frame->WxBitmapButton1); // Zoom Out: 666 x 500
    Click(frame->ZoomIn);          // Zoom In: 999 x 750, from the source, not from 666 x 500
    ASSERT_EQ(Working(), wxSize(999, 750));
    EXPECT_LE(Difference(mytempimage, source.Scale(999, 750, wxIMAGE_QUALITY_HIGH)), 1);
    EXPECT_TRUE(myimage.IsSameAs(source) || Difference(myimage, source) == 0);
}

// ----------------------------------------------------------------------------
// waiting for the helper
// ----------------------------------------------------------------------------

namespace
{
// Watches every event the toolkit handles; the first time the progress
// indicator is up it acts as the user would, and notes what it saw.
class ProgressWatcher : public wxEventFilter
{
public:
    enum Action
    {
        PressCancel,
        PressEscape,
        CloseWindow,
    };
    ProgressWatcher(Action action, wxFrame* frame) : m_action(action), m_frame(frame)
    {
        wxEvtHandler::AddFilter(this);
    }
    ~ProgressWatcher() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& WXUNUSED(event)) override
    {
        if (acted)
            return Event_Skip;
        for (wxWindow* w : wxTopLevelWindows)
        {
            auto* progress = dynamic_cast<wxGenericProgressDialog*>(w);
            if (!progress || !progress->IsShown())
                continue;
            // A user needs a moment to read it; by then it is fully set up.
            if (shownAfterMs < 0)
                shownAfterMs = clock.Time();
            if (clock.Time() < shownAfterMs + 100)
                break;
            acted = true;
            // The only helper at work: the spare went to this Open.
            helper = FindChildNamed("vlqimed-decoder");
            message = progress->GetMessage();
            wxWindow* cancel = progress->FindWindow(wxID_CANCEL);
            cancelLabel = cancel ? cancel->GetLabel() : wxString();
            if (m_action == PressCancel && cancel)
            {
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                click.SetEventObject(cancel);
                cancel->ProcessWindowEvent(click);
            }
            else if (m_action == PressEscape)
            {
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                escape.SetEventObject(progress);
                progress->ProcessWindowEvent(escape);
            }
            else if (m_action == CloseWindow)
                m_frame->Close(true);
            break;
        }
        return Event_Skip;
    }

    bool acted = false;
    pid_t helper = 0;
    long shownAfterMs = -1;
    wxString message, cancelLabel;
    wxStopWatch clock;

private:
    Action m_action;
    wxFrame* m_frame;
};
} // namespace

TEST_F(RobustnessTest, ASlowOpenShowsProgressAndStopsOnRequestChangingNothing)
{
    OpenFile(MakeImage("kept.png", 120, 90));
    Click(frame->Scale);
    // A picture whose helper never answers.
    MakeImage("stuck.png", 30, 20);

    const struct
    {
        ProgressWatcher::Action action;
        const char* what;
    } cases[] = {
        {ProgressWatcher::PressCancel, "Cancel"},
        {ProgressWatcher::PressEscape, "Escape"},
        {ProgressWatcher::CloseWindow, "the close box"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(frame);
        const wxSize working = Working();
        const wxString width = frame->LabelImageWidth->GetLabel();
        const wxString page = frame->htmlWindow->GetOpenedPage();
        log.Clear();
        wxStopWatch clock;
        pid_t helper = 0;
        {
            ProgressWatcher watcher(c.action, frame.get());
            wxTEST_DIALOG(Click(frame->ButtonOpen),
                          ExpectFileChoice(Scratch("stuck.png")).Stalling());
            helper = watcher.helper;
            ASSERT_TRUE(watcher.acted) << "no progress indicator";
            EXPECT_GE(watcher.shownAfterMs, 400) << "shown before half a second";
            EXPECT_TRUE(watcher.message.Contains("Reading \"stuck.png\"")) << watcher.message;
            EXPECT_TRUE(watcher.message.Contains("Lettura di")) << watcher.message;
            EXPECT_EQ(watcher.cancelLabel, "Cancel - Annulla") << "bilingual as every text";
        }
        EXPECT_LT(clock.Time(), 5000) << "stopped at once, not at the deadline";
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(WaitFor([&] { return ::kill(helper, 0) != 0; })) << "helper stopped";
        EXPECT_TRUE(log.Empty()) << "no second message: " << log.Problems();
        EXPECT_EQ(Working(), working);
        if (frame && c.action != ProgressWatcher::CloseWindow)
        {
            EXPECT_EQ(frame->LabelImageWidth->GetLabel(), width);
            EXPECT_EQ(frame->htmlWindow->GetOpenedPage(), page);
            EXPECT_TRUE(frame->IsEnabled()) << "the window takes input again";
        }
    }
    EXPECT_TRUE(WaitFor([&] { return !frame; })) << "closed during the Open";
}

TEST_F(RobustnessTest, AQuickOpenShowsNoProgress)
{
    ProgressWatcher watcher(ProgressWatcher::PressCancel, frame.get());
    OpenFile(MakeImage("quick.png", 640, 480));
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "640");
    EXPECT_FALSE(watcher.acted);
}

// ----------------------------------------------------------------------------
// a long Open, and what the window does meanwhile
// ----------------------------------------------------------------------------

namespace
{
// Acts once, after a delay, from inside whatever loop the window runs then:
// as a user acts while an Open waits.
class Later : public wxTimer
{
public:
    Later(int ms, std::function<void()> act) : m_act(std::move(act))
    {
        StartOnce(ms);
        clock.Start();
    }
    void Notify() override
    {
        actedAtMs = clock.Time();
        m_act();
    }

    wxStopWatch clock;
    long actedAtMs = -1;

private:
    std::function<void()> m_act;
};

} // namespace

TEST_F(RobustnessTest, DuringALongOpenEveryCommandButExitIsOffAndDoesNothing)
{
    OpenFile(MakeImage("kept.png", 120, 90));
    Click(frame->Scale);
    const wxString picture = MakeImage("next.png", 64, 48);
    pid_t helper = 0;

    std::vector<std::pair<wxString, bool>> enabled;
    wxString width, zoom;
    Later user(200,
               [&]
               {
                   for (wxWindow* w : std::initializer_list<wxWindow*>{
                            frame->ButtonOpen, frame->ButtonSave, frame->Scale, frame->ZoomIn,
                            frame->WxBitmapButton1, frame->ZoomSlider})
                       enabled.emplace_back(w->GetName(), w->IsEnabled());
                   for (int id : {1001, 1002, 1043, 1031, 1032, 1033, 1006, 1004})
                       enabled.emplace_back(wxString::Format("menu item %d", id),
                                            frame->WxMenuBar1->IsEnabled(id));
                   enabled.emplace_back("the frame", frame->IsEnabled());
                   // Reached anyway, as an accessibility action can: About
                   // shows no box (wxTEST_DIALOG fails on one), the others
                   // change nothing.
                   for (int id : {1006, 1031, 1032, 1033, 1002})
                       Menu(id);
                   Click(frame->Scale);
                   Slide(wxEVT_SCROLL_CHANGED, 30);
                   width = frame->LabelImageWidth->GetLabel();
                   zoom = frame->LabelZoom->GetLabel();
                   ::kill(helper, SIGCONT); // the Open then ends as usual
               });
    wxTEST_DIALOG(Click(frame->ButtonOpen), ChoiceWithAHaltedHelper(picture, &helper));
    ASSERT_GE(user.actedAtMs, 0) << "the Open ended before the user acted";
    for (const auto& e : enabled)
        EXPECT_EQ(e.second, e.first == "menu item 1004" || e.first == "the frame") << e.first;
    EXPECT_EQ(width, "500") << "the Web size asked for during the Open did nothing";
    EXPECT_EQ(zoom, "416");
    // The Open went through, and the commands are back.
    EXPECT_EQ(Working(), wxSize(64, 48)) << log.Problems();
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{frame->ButtonOpen, frame->ButtonSave, frame->Scale,
                                          frame->ZoomIn, frame->WxBitmapButton1, frame->ZoomSlider})
        EXPECT_TRUE(w->IsEnabled()) << w->GetName();
    for (int id : {1001, 1002, 1043, 1031, 1032, 1033, 1006, 1004})
        EXPECT_TRUE(frame->WxMenuBar1->IsEnabled(id)) << id;
    Drain();
    EXPECT_EQ(Working(), wxSize(64, 48)) << "no command waited to run after the Open";
}

TEST_F(RobustnessTest, ClosingDuringALongOpenStopsItAndEndsWithinASecond)
{
    const struct
    {
        const char* how;
        int afterMs; // before and after the progress indicator shows
        std::function<void(VLQimed*)> close;
    } ways[] = {
        // GTK's close box calls Close() on an enabled frame with no modal
        // dialog open: the frame must stay enabled for it.
        {"close box, early", 150,
         [](VLQimed* f)
         {
             ASSERT_TRUE(f->IsEnabled());
             f->Close(false);
         }},
        {"close box, with the progress indicator", 900,
         [](VLQimed* f)
         {
             ASSERT_TRUE(f->IsEnabled());
             f->Close(false);
         }},
        {"the end of the session, early", 150,
         [](VLQimed*)
         {
             wxCloseEvent end(wxEVT_END_SESSION);
             end.SetEventObject(wxTheApp);
             wxTheApp->ProcessEvent(end);
         }},
        {"Exit, early", 150,
         [](VLQimed* f)
         {
             ASSERT_TRUE(f->WxMenuBar1->IsEnabled(1004));
             wxCommandEvent pick(wxEVT_MENU, 1004);
             pick.SetEventObject(f);
             f->ProcessWindowEvent(pick);
         }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.how);
        if (!frame)
        {
            frame = new VLQimed(nullptr);
            frame->WxOpenFileDialog1 = new ScriptedFileDialog(*nativeOpenDialog);
            frame->Show();
            ASSERT_TRUE(WaitFor([&] { return frame->IsShownOnScreen(); }));
        }
        const wxString picture = MakeImage("slow.png", 64, 48);
        const wxString folder = frame->PreviewFolder();
        ASSERT_TRUE(wxDirExists(folder));
        pid_t helper = 0;
        wxStopWatch sinceClose;
        Later user(way.afterMs,
                   [&]
                   {
                       sinceClose.Start();
                       way.close(frame.get());
                   });
        wxTEST_DIALOG(Click(frame->ButtonOpen), ChoiceWithAHaltedHelper(picture, &helper));
        EXPECT_GE(user.actedAtMs, way.afterMs) << "closed during the Open";
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(WaitFor([&] { return !frame; }, 1000)) << "the window went";
        EXPECT_LT(sinceClose.Time(), 1000);
        EXPECT_TRUE(WaitFor([&] { return ::kill(helper, 0) != 0; }, 1000)) << "helper stopped";
        EXPECT_FALSE(wxDirExists(folder)) << "the private folder went with the window";
        EXPECT_TRUE(wxFileExists(picture)) << "nothing else was deleted";
        EXPECT_FALSE(tempfilename.IsOk()) << "nothing can be written or deleted after";
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
}

// A JPEG that ends early shows what could be read of it, and the status bar
// says the rest is missing: no warning to dismiss, and the next whole
// picture clears it.
TEST_F(RobustnessTest, AJpegThatEndsEarlyOpensAndTheStatusBarSaysSo)
{
    const wxImage photo = PhotoLike(203, 151, 17);
    const std::string jpeg = EncodeJpeg(photo, 90);
    for (const auto& [name, bytes] :
         {std::pair<wxString, std::string>{"cut short.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)},
          {"whole.jpg", jpeg}})
    {
        wxFile out(Scratch(name), wxFile::write);
        ASSERT_TRUE(out.Write(bytes.data(), bytes.size()) == bytes.size()) << name;
    }

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        log.Clear();
        OpenFile(Scratch("cut short.jpg"));
        Drain();
        EXPECT_EQ(frame->LabelFileName->GetLabel(), "cut short.jpg");
        EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "203");
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(StatusText(), Messages::Say(Messages::EndsEarly));
        EXPECT_TRUE(StatusText().Contains("ends early")) << StatusText();
        EXPECT_TRUE(StatusText().Contains("Il file è troncato")) << StatusText();

        OpenFile(Scratch("whole.jpg"));
        Drain();
        EXPECT_EQ(frame->LabelFileName->GetLabel(), "whole.jpg");
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_TRUE(StatusText().empty()) << StatusText();
    }
}

// An animated WebP whose later frame is damaged opens as its first frame,
// and the status bar says why it does not play.
TEST_F(RobustnessTest, AWebpAnimationThatCannotPlaySaysWhyInTheStatusBar)
{
    std::vector<std::string> mux = {"webpmux"};
    for (int i = 0; i < 2; ++i)
    {
        const wxString png = Scratch(wxString::Format("f%d.png", i));
        const std::string webp = Scratch(wxString::Format("f%d.webp", i)).ToStdString();
        ASSERT_TRUE(PhotoLike(57, 43, 60 + i).SaveFile(png, wxBITMAP_TYPE_PNG));
        ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-lossless", png.ToStdString(), "-o", webp}));
        mux.insert(mux.end(), {"-frame", webp, "+100"});
    }
    mux.insert(mux.end(), {"-o", Scratch("moving.webp").ToStdString()});
    ASSERT_TRUE(RunTool(mux));
    std::string bytes = ReadAll(Scratch("moving.webp"));
    const size_t second = bytes.find("ANMF", bytes.find("ANMF") + 4);
    ASSERT_NE(second, std::string::npos);
    for (size_t i = second + 24 + 8 + 15; i < bytes.size(); ++i)
        bytes[i] = '\xff';
    {
        wxFile out(Scratch("stuck.webp"), wxFile::write);
        ASSERT_TRUE(out.Write(bytes.data(), bytes.size()) == bytes.size());
    }

    OpenFile(Scratch("stuck.webp"));
    Drain();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "stuck.webp");
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "57");
    EXPECT_FALSE(frame->htmlWindow->Playing());
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_EQ(StatusText(),
              Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationDamaged));
    EXPECT_TRUE(StatusText().Contains("danneggiata")) << StatusText();

    OpenFile(Scratch("moving.webp"));
    Drain();
    EXPECT_TRUE(frame->htmlWindow->Playing());
    EXPECT_TRUE(StatusText().empty()) << StatusText();
}

// A WebP that is damaged gets a message and leaves the opened picture; one
// that ends early opens as far as it goes, and the status bar says so.
TEST_F(RobustnessTest, AWebpThatIsDamagedOrEndsEarlyIsToldOf)
{
    ASSERT_TRUE(PhotoLike(203, 151, 18).SaveFile(Scratch("photo.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-q", "85", Scratch("photo.png").ToStdString(), "-o",
                         Scratch("whole.webp").ToStdString()}));
    const std::string whole = ReadAll(Scratch("whole.webp"));
    std::string damaged = whole;
    for (size_t at = 40; at < damaged.size(); at += 7)
        damaged[at] = char(~damaged[at]);
    const std::pair<const char*, std::string> files[] = {
        {"cut short.webp", whole.substr(0, whole.size() * 2 / 3)},
        {"damaged.webp", damaged.substr(0, 60)},
    };
    for (const auto& [name, bytes] : files)
    {
        wxFile out(Scratch(name), wxFile::write);
        ASSERT_TRUE(out.Write(bytes.data(), bytes.size()) == bytes.size()) << name;
    }

    OpenFile(Scratch("photo.png"));
    Drain();
    log.Clear();
    OpenFile(Scratch("damaged.webp"));
    Drain();
    EXPECT_TRUE(log.Mentions("damaged.webp\": the picture is damaged or incomplete"))
        << log.Problems();
    EXPECT_TRUE(log.Mentions("l'immagine è danneggiata o incompleta")) << log.Problems();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "photo.png") << "the opened picture stays";
    EXPECT_EQ(Working(), wxSize(203, 151));

    log.Clear();
    OpenFile(Scratch("cut short.webp"));
    Drain();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "cut short.webp");
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "203");
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_EQ(StatusText(), Messages::Say(Messages::EndsEarly));

    OpenFile(Scratch("whole.webp"));
    Drain();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "whole.webp");
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_TRUE(StatusText().empty()) << StatusText();
}
