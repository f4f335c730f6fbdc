/*
 * Gives each test a real frame and works it from outside: SetUp empties the global image state,
 * builds the frame and puts scripted dialogs in place of its own, and TearDown runs the event loop
 * until the frame is gone. Events are handed straight to the controls, so a handler has finished
 * by the time Click, Menu or Slide returns. A file choice is such a click made while an
 * expectation object stands ready to answer the dialog it opens. The preview is judged by the
 * page's cells and by painting them into a bitmap.
 */
#include "gui_fixture.h"
#include "window/PreviewPane.h"
#include "test_support.h"
#include "untrusted_files.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/slider.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <csignal>

wxSize Working()
{
    return mytempimage.IsOk() ? mytempimage.GetSize() : wxSize(0, 0);
}

// The condition is tested before the clock, so one that already holds returns without running the
// loop, and one that comes true in the last round still counts.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch clock;
    while (!done())
    {
        if (clock.Time() > timeoutMs)
            return false;
        // With true, a yield inside another yield returns quietly instead of raising an assertion.
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

void Drain()
{
    // Handling one event can queue another, so a single round would miss the follow-ups.
    for (int i = 0; i < 3; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
}

int ExpectFileChoice::OnInvoked(wxFileDialog* dialog) const
{
    if (m_shown)
        *m_shown = dialog;
    // Any other answer leaves the dialog's path alone and starts no search for a helper.
    if (m_answer == wxID_OK)
    {
        dialog->SetPath(m_path);
        EXPECT_EQ(dialog->GetPath(), m_path);
        if (m_removeAfterChoosing)
            wxRemoveFile(m_path);
        // Looks for the helper up to 300 times, 10 ms apart, about three seconds. When no stall is
        // asked for, the loop never runs, spare stays 0, and the expectation below compares false
        // with false.
        pid_t spare = 0;
        for (int i = 0; m_stallHelper && spare <= 0 && i < 300; ++i)
            if ((spare = FindChildNamed("vlqimed-decoder")) <= 0)
                wxMilliSleep(10);
        EXPECT_EQ(m_stallHelper, spare > 0 && ::kill(spare, SIGSTOP) == 0) << "a spare to stop";
    }
    return m_answer;
}

int ChoiceWithAHaltedHelper::OnInvoked(wxFileDialog* dialog) const
{
    dialog->SetPath(m_path);
    *m_helper = FindChildNamed("vlqimed-decoder");
    EXPECT_GT(*m_helper, 0) << "no helper started ahead";
    // Only a positive pid may be signalled: kill with 0 would stop the test's own process group.
    if (*m_helper > 0)
        ::kill(*m_helper, SIGSTOP);
    return wxID_OK;
}

void FrameTest::SetUp()
{
    // The image state outlives windows; each test starts from nothing opened.
    openedfilename.Clear();
    tempfilename.Clear();
    myimage = wxImage();
    mytempimage = wxImage();

    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    wxString home;
    wxGetEnv("HOME", &home);
    wxString testName = wxString(info->test_suite_name()) + "." + info->name();
    testName.Replace("/", "_"); // parameterised tests carry '/' in their names
    scratchDir = home + "/files/" + testName;
    // Files left by an earlier run must not be mistaken for this run's output.
    wxFileName::Rmdir(scratchDir, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(scratchDir, 0700, wxPATH_MKDIR_FULL);

    frame = new VLQimed(nullptr);
    nativeOpenDialog = frame->WxOpenFileDialog1;
    nativeSaveDialog = frame->WxSaveFileDialog1;
    frame->WxOpenFileDialog1 = new ScriptedFileDialog(*nativeOpenDialog);
    frame->WxSaveFileDialog1 = new ScriptedFileDialog(*nativeSaveDialog);
    frame->Show();
    ASSERT_TRUE(WaitFor([&] { return frame->IsShownOnScreen(); }));
    Drain();
}

void FrameTest::TearDown()
{
    // A test may have closed the frame itself; the weak reference is then null.
    if (frame)
    {
        delete frame->WxOpenFileDialog1;
        delete frame->WxSaveFileDialog1;
        frame->Close(true);
    }
    // Close leaves the destruction of a top-level window to the event loop, so the loop has to run
    // before the next test starts.
    WaitFor([&] { return !frame; });
}

void FrameTest::Click(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void FrameTest::Menu(int id)
{
    wxCommandEvent pick(wxEVT_MENU, id);
    pick.SetEventObject(frame.get());
    frame->ProcessWindowEvent(pick);
}

void FrameTest::Slide(wxEventType type, int pos)
{
    wxSlider* slider = frame->ZoomSlider;
    // Set first, so that a handler asking the slider and one asking the event see the same
    // position.
    slider->SetValue(pos);
    wxScrollEvent scroll(type, slider->GetId(), pos, wxHORIZONTAL);
    scroll.SetEventObject(slider);
    slider->ProcessWindowEvent(scroll);
    wxCommandEvent updated(wxEVT_SLIDER, slider->GetId());
    updated.SetInt(pos);
    updated.SetEventObject(slider);
    slider->ProcessWindowEvent(updated);
}

wxString FrameTest::Scratch(const wxString& name) const
{
    return scratchDir + "/" + name;
}

wxString FrameTest::MakeImage(const wxString& name, int w, int h, wxBitmapType type) const
{
    // Seeded by the name: every test's pictures differ, and every run's agree.
    const wxImage image = PhotoLike(w, h, unsigned(std::hash<std::string>()(name.ToStdString())));
    const wxString path = Scratch(name);
    EXPECT_TRUE(image.SaveFile(path, type)) << path;
    return path;
}

void FrameTest::OpenFile(const wxString& path)
{
    wxTEST_DIALOG(Click(frame->ButtonOpen), ExpectFileChoice(path));
}

void FrameTest::SaveAs(const wxString& path)
{
    wxTEST_DIALOG(Click(frame->ButtonSave), ExpectFileChoice(path));
}

namespace
{
// The page of an image file holds the picture as its one sized leaf cell.
const wxHtmlCell* FindPicture(const wxHtmlCell* cell)
{
    for (; cell; cell = cell->GetNext())
    {
        // Containers are searched, not measured; leaves without a size, such as font changes, are
        // passed over.
        if (const wxHtmlCell* child = cell->GetFirstChild())
        {
            if (const wxHtmlCell* found = FindPicture(child))
                return found;
        }
        else if (cell->GetWidth() > 0 && cell->GetHeight() > 0)
            return cell;
    }
    return nullptr;
}
} // namespace

wxSize FrameTest::PreviewImageSize() const
{
    const wxHtmlCell* picture = FindPicture(frame->htmlWindow->GetInternalRepresentation());
    return picture ? wxSize(picture->GetWidth(), picture->GetHeight()) : wxDefaultSize;
}

bool FrameTest::PanePaints(const wxImage& picture, const wxColour& under) const
{
    const wxHtmlCell* cell = FindPicture(frame->htmlWindow->GetInternalRepresentation());
    // A picture shown scaled fails here, before any painting.
    if (!cell || !picture.IsOk() ||
        wxSize(cell->GetWidth(), cell->GetHeight()) != picture.GetSize())
        return false;
    // The pane as scrolled to its top left, where every test leaves it.
    const wxSize view = frame->htmlWindow->GetClientSize();
    if (view.x <= 0 || view.y <= 0)
        return false;
    wxBitmap canvas(view.x, view.y, 24);
    {
        wxMemoryDC dc(canvas);
        dc.SetBackground(wxBrush(under));
        dc.Clear();
        wxHtmlRenderingInfo info;
        wxDefaultHtmlRenderingStyle style;
        info.SetStyle(&style);
        frame->htmlWindow->GetInternalRepresentation()->Draw(dc, 0, 0, 0, view.y, info);
    }
    // The device context has ended by now, which releases the bitmap for reading.
    const wxImage painted = canvas.ConvertToImage();
    const wxPoint at = cell->GetAbsPos();
    int compared = 0;
    // Only the part in view is compared: with a view 200 wide and the picture at x = 10, columns 0
    // to 189.
    for (int y = 0; y < picture.GetHeight() && at.y + y < view.y; ++y)
        for (int x = 0; x < picture.GetWidth() && at.x + x < view.x; ++x, ++compared)
            if (painted.GetRed(at.x + x, at.y + y) != picture.GetRed(x, y) ||
                painted.GetGreen(at.x + x, at.y + y) != picture.GetGreen(x, y) ||
                painted.GetBlue(at.x + x, at.y + y) != picture.GetBlue(x, y))
                return false;
    // A picture wholly out of view compares no pixel and must not pass as a match.
    return compared > 0;
}
