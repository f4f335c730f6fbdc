// The "Resize many" dialog: the window's front to the batch. It gathers the
// pictures and the settings, runs the batch on a thread of its own while
// the main window stays live, shows its progress and ends with a summary.

#ifndef BATCHDIALOG_H
#define BATCHDIALOG_H

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "batch/Batch.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxDirPickerCtrl;
class wxFileDialog;
class wxGauge;
class wxListBox;
class wxRadioButton;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class BatchDialog : public wxDialog
{
public:
    // wildcard: the open dialog's, for adding pictures.
    BatchDialog(wxWindow* parent, const wxString& wildcard);
    ~BatchDialog() override;

    // Adds the pictures not listed yet; false, and nothing added, while a
    // batch runs.
    bool AddPictures(const wxArrayString& paths);
    // The pictures listed, in order.
    const std::vector<wxString>& Pictures() const { return m_pictures; }
    // The settings the controls stand at.
    Batch::Settings ChosenSettings() const;
    bool Running() const { return m_thread.joinable(); }
    // Closed by the user, hidden, and waiting for its batch to stop.
    bool Closing() const { return m_closing; }
    // Cancels a batch in progress and waits for its thread to end; the
    // pictures in hand leave nothing behind. An encoder at work cannot be
    // interrupted: this may wait for it.
    void Stop();
    // Cancels a batch in progress, without waiting for it.
    void Cancel();
    // Goes at once from the user's sight, and is destroyed once its batch
    // has stopped (an encoder at work cannot be interrupted); then, if
    // given, calls then.
    void CloseWhenStopped(std::function<void()> then = {});
    // While the main window waits for an Open, Add opens no dialog of its
    // own over the Open's.
    void SetFrameBusy(bool busy);

    // The choices of the format list, in order.
    static const std::vector<Batch::Format>& FormatChoices();

    wxListBox* pictureList = nullptr;
    wxButton* addButton = nullptr;
    wxButton* removeButton = nullptr;
    wxRadioButton* webSizeChoice = nullptr;
    wxRadioButton* widthChoice = nullptr;
    wxRadioButton* percentChoice = nullptr;
    wxSpinCtrl* widthSpin = nullptr;
    wxSpinCtrl* percentSpin = nullptr;
    wxChoice* formatChoice = nullptr;
    wxDirPickerCtrl* folderPicker = nullptr;
    wxCheckBox* overwriteBox = nullptr;
    wxGauge* progress = nullptr;
    wxStaticText* countLabel = nullptr;
    wxStaticText* currentLabel = nullptr;
    wxTextCtrl* summary = nullptr;
    wxButton* startButton = nullptr;
    wxButton* cancelButton = nullptr;
    wxButton* closeButton = nullptr;
    // Created once, so that it remembers its folder between uses.
    wxFileDialog* addDialog = nullptr;

private:
    class Relay;

    void CreateControls(const wxString& wildcard);
    void OnAdd(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    // Whatever changed, Start is on exactly when it can start.
    void UpdateControls();
    void SetRunning(bool running);
    // From the batch's threads, by way of the event queue.
    void PictureStarted(size_t index, const wxString& input);
    void PictureFinished(size_t index, const Batch::Outcome& outcome);
    void AllFinished(const wxString& trouble);

    std::vector<wxString> m_pictures;
    std::unique_ptr<Batch::Run> m_run;
    std::unique_ptr<Relay> m_relay;
    std::thread m_thread;
    wxString m_runFolder;
    size_t m_runTotal = 0;
    size_t m_started = 0;
    size_t m_finished = 0;
    // Filled as the pictures finish: what the summary tells, even of a
    // batch that broke off.
    std::vector<Batch::Outcome> m_outcomes;
    bool m_frameBusy = false;
    bool m_closing = false;
    std::function<void()> m_afterClose;
};

#endif
