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
#include <sys/types.h>

#include "VLQimed.h"
#include "log_capture.h"
#include "scripted_dialog.h"

// The working image's size, 0 x 0 when it is empty.
wxSize Working();

// Runs the event loop until done() holds or timeoutMs pass; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000);
// Lets the toolkit handle everything already queued.
void Drain();

// The answer to a file dialog: the path as a user would pick it, confirmed.
class ExpectFileChoice : public wxExpectModalBase<wxFileDialog, ExpectFileChoice>
{
public:
    // shown, when given, learns which dialog was shown.
    explicit ExpectFileChoice(const wxString& path, int answer = wxID_OK,
                              wxFileDialog** shown = nullptr)
        : m_path(path), m_answer(answer), m_shown(shown)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    wxString m_path;
    int m_answer;
    wxFileDialog** m_shown;
    bool m_removeAfterChoosing = false;
    bool m_stallHelper = false;

public:
    // The chosen file is gone by the time the program reads it.
    ExpectFileChoice Vanishing() const
    {
        ExpectFileChoice e(*this);
        e.m_removeAfterChoosing = true;
        return e;
    }
    // The decoding helper that takes the file never answers: the spare the
    // window started as the dialog opened is stopped.
    ExpectFileChoice Stalling() const
    {
        ExpectFileChoice e(*this);
        e.m_stallHelper = true;
        return e;
    }
};

// The file chosen in the open dialog, with the helper started ahead for it
// halted: the Open then waits for it as for a picture that takes long to
// decode. helper learns the halted helper's pid, to be resumed or ended.
class ChoiceWithAHaltedHelper : public wxExpectModalBase<wxFileDialog, ChoiceWithAHaltedHelper>
{
public:
    ChoiceWithAHaltedHelper(const wxString& path, pid_t* helper) : m_path(path), m_helper(helper) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    wxString m_path;
    pid_t* m_helper;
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
    // Writes a w x h picture with varied pixels to the scratch folder.
    wxString MakeImage(const wxString& name, int w, int h,
                       wxBitmapType type = wxBITMAP_TYPE_PNG) const;
    // Open and Save as a user does them: the button, then the dialog.
    void OpenFile(const wxString& path);
    void SaveAs(const wxString& path);

    // The size of the picture the preview pane shows, or wxDefaultSize.
    wxSize PreviewImageSize() const;
    // Whether the pane's page, painted as its paint handler paints it,
    // shows exactly these pixels in the part of the picture in view. The
    // page is painted over the colour under (black by default, so that a
    // blank page fails).
    bool PanePaints(const wxImage& picture, const wxColour& under = *wxBLACK) const;

    wxWeakRef<VLQimed> frame;
    // The dialogs the frame made for itself, kept for inspection.
    wxFileDialog* nativeOpenDialog = nullptr;
    wxFileDialog* nativeSaveDialog = nullptr;
    wxString scratchDir;
    LogCapture log;
};

#endif
