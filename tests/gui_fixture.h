// What the window tests share: a fresh real frame per test, the toolkit's log
// captured, events sent the way the controls send them, bounded waits, and
// answers for the modal dialogs.

#ifndef GUI_FIXTURE_H
#define GUI_FIXTURE_H

#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/weakref.h>

#include <functional>
#include <string>
#include <vector>

#include "VLQimed.h"
#include "log_capture.h"

// Runs the event loop until done() holds or timeoutMs pass; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000);
// Lets the toolkit handle everything already queued.
void Drain();

// The answer to a file dialog: sets the path as a user would pick it and
// confirms. GTK's chooser takes the path in asynchronously, so this waits,
// bounded, until the dialog reads it back.
class ExpectFileChoice : public wxExpectModalBase<wxFileDialog, ExpectFileChoice>
{
public:
    explicit ExpectFileChoice(const wxString& path, int answer = wxID_OK)
        : m_path(path), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    wxString m_path;
    int m_answer;
};

class FrameTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The way each control reports itself: on the control, travelling up.
    void Click(wxWindow* button);
    void Menu(int id);
    // A scroll report of the slider at position pos, followed by the
    // slider-updated command, as the toolkit sends them.
    void Slide(wxEventType type, int pos);

    // A folder of its own for each test's files.
    wxString Scratch(const wxString& name) const;

    wxWeakRef<VLQimed> frame;
    wxString scratchDir;
    LogCapture log;
};

#endif
