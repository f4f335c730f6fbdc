#include "gui_fixture.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/slider.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch clock;
    while (!done())
    {
        if (clock.Time() > timeoutMs)
            return false;
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

void Drain()
{
    for (int i = 0; i < 3; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
}

int ExpectFileChoice::OnInvoked(wxFileDialog* dialog) const
{
    if (m_answer == wxID_OK)
    {
        dialog->SetPath(m_path);
        const bool readBack = WaitFor([&] { return dialog->GetPath() == m_path; });
        EXPECT_TRUE(readBack) << "the file dialog never read back " << m_path << ", it reads "
                              << dialog->GetPath();
    }
    return m_answer;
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
    wxFileName::Rmdir(scratchDir, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(scratchDir, 0700, wxPATH_MKDIR_FULL);

    frame = new VLQimed(nullptr);
    frame->Show();
    ASSERT_TRUE(WaitFor([&] { return frame->IsShownOnScreen(); }));
    Drain();
}

void FrameTest::TearDown()
{
    if (frame)
        frame->Close(true);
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
