/*
 * Lets the user choose pictures, a size, a format and a folder, then resizes the pictures on a
 * worker thread while the window stays responsive. OnStart() hands the choices to a Batch::Run and
 * starts the thread; its reports pass through Relay, which queues them with CallAfter(), so
 * counters and controls change only on the dialog's own thread. The last queued call,
 * AllFinished(), joins the thread, drops the run and writes the summary, or destroys the dialog if
 * a close was asked for meanwhile. Cancel() only asks the run to stop. The run and the relay must
 * outlive the thread.
 */
#include "window/BatchDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "text/Messages.h"
#include "window/ModalDialogs.h"
#include "scale/ScaleMath.h"

namespace
{
// Pictures dropped on the dialog join its list.
class PictureDrop : public wxFileDropTarget
{
public:
    explicit PictureDrop(BatchDialog* dialog) : m_dialog(dialog) {}
    // Returning false tells wxWidgets that the drop was refused, which happens here under an open
    // modal dialog, and in AddPictures() during a run.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override
    {
        // A modal dialog's caller expects the list as it left it.
        return ModalDialogs::Open() == 0 && m_dialog->AddPictures(paths);
    }

private:
    BatchDialog* m_dialog;
};
} // namespace

// Hands the batch's reports to the dialog's own thread. The dialog joins the
// batch's thread before it goes, so no report outlives it.
class BatchDialog::Relay : public Batch::Listener
{
public:
    explicit Relay(BatchDialog* dialog) : m_dialog(dialog) {}
    void Started(size_t index, const wxString& input) override
    {
        // Called on the batch's thread, so it touches no control. The lambda runs later, when the
        // reference to the input may no longer be valid; it therefore carries its own values and a
        // plain pointer to the dialog.
        m_dialog->CallAfter([dialog = m_dialog, index, input = wxString(input.wc_str())]
                            { dialog->PictureStarted(index, input); });
    }
    void Finished(size_t index, const Batch::Outcome& outcome) override
    {
        Batch::Outcome copy;
        // Deep copies: the strings cross threads.
        copy.input = wxString(outcome.input.wc_str());
        copy.output = wxString(outcome.output.wc_str());
        copy.written = outcome.written;
        copy.cause = wxString(outcome.cause.wc_str());
        // The copy moves into the queued call, which then owns it; the batch may change or drop
        // its own outcome as soon as this returns.
        m_dialog->CallAfter([dialog = m_dialog, index, copy = std::move(copy)]
                            { dialog->PictureFinished(index, copy); });
    }

private:
    BatchDialog* m_dialog;
};

// The formats in the order of the entries in formatChoice: the selection is used as an index here.
// Entry 0 is Same and entry 4, "WebP", is Batch::Format::Webp. A format added in one place must be
// added at the same position in the other.
const std::vector<Batch::Format>& BatchDialog::FormatChoices()
{
    static const std::vector<Batch::Format> choices = {
        Batch::Format::Same, Batch::Format::Jpeg, Batch::Format::Png,
        Batch::Format::Bmp,  Batch::Format::Webp, Batch::Format::Avif,
    };
    return choices;
}

BatchDialog::BatchDialog(wxWindow* parent, const wxString& wildcard)
    : wxDialog(parent, wxID_ANY, Messages::Say(Messages::BatchTitle), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    m_relay.reset(new Relay(this));
    CreateControls(wildcard);
    // A window owns its drop target and deletes it, so the dialog and the list each get one of
    // their own; a shared object would be deleted twice.
    SetDropTarget(new PictureDrop(this));
    pictureList->SetDropTarget(new PictureDrop(this));
    Bind(wxEVT_CLOSE_WINDOW, &BatchDialog::OnClose, this);
    // Sets the starting state: with no pictures and no folder, Start and Remove are off.
    UpdateControls();
}

BatchDialog::~BatchDialog()
{
    // A std::thread destroyed while joinable ends the program, and the thread still uses the run
    // and the relay, so it has to be joined before the members go.
    Stop();
}

void BatchDialog::CreateControls(const wxString& wildcard)
{
    using Messages::Say;
    const int gap = FromDIP(6);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

    // The pictures, and the buttons that change the list.
    wxStaticBoxSizer* pictures =
        new wxStaticBoxSizer(wxHORIZONTAL, this, Say(Messages::BatchPictures));
    // Created without a sorting style on purpose of position: row i here is m_pictures[i], and
    // OnRemove() deletes from both by the same index.
    pictureList = new wxListBox(pictures->GetStaticBox(), wxID_ANY, wxDefaultPosition,
                                FromDIP(wxSize(300, 48)), 0, nullptr, wxLB_EXTENDED);
    pictures->Add(pictureList, 1, wxEXPAND | wxALL, gap / 2);
    wxBoxSizer* listButtons = new wxBoxSizer(wxVERTICAL);
    addButton = new wxButton(pictures->GetStaticBox(), wxID_ANY, Say(Messages::BatchAdd));
    removeButton = new wxButton(pictures->GetStaticBox(), wxID_ANY, Say(Messages::BatchRemove));
    listButtons->Add(addButton, 0, wxEXPAND | wxBOTTOM, gap);
    listButtons->Add(removeButton, 0, wxEXPAND);
    pictures->Add(listButtons, 0, wxALL, gap / 2);
    top->Add(pictures, 1, wxEXPAND | wxALL, gap);

    // The size, and below it the format: side by side the bilingual texts
    // would make the dialog wider than the window.
    wxBoxSizer* settings = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* size = new wxStaticBoxSizer(wxVERTICAL, this, Say(Messages::BatchSize));
    wxWindow* sizeBox = size->GetStaticBox();
    webSizeChoice =
        new wxRadioButton(sizeBox, wxID_ANY, Say(Messages::BatchWebSize, ScaleMath::webWidth),
                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    widthChoice = new wxRadioButton(sizeBox, wxID_ANY, Say(Messages::BatchWidth));
    percentChoice = new wxRadioButton(sizeBox, wxID_ANY, Say(Messages::BatchPercent));
    widthSpin = new wxSpinCtrl(sizeBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS, 1, ScaleMath::maxSide, ScaleMath::webWidth);
    percentSpin = new wxSpinCtrl(sizeBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS, 0, ScaleMath::sliderMax, ScaleMath::percentBase);
    // Both number fields get the width of the first, so that the column lines up though their
    // ranges differ.
    const wxSize spinSize = widthSpin->GetBestSize();
    percentSpin->SetMinSize(spinSize);
    wxFlexGridSizer* sizeGrid = new wxFlexGridSizer(2, gap / 2, gap);
    sizeGrid->Add(webSizeChoice, 0, wxALIGN_CENTER_VERTICAL);
    // Fills the second cell of the Web size row, which has no number field. Without it the next
    // radio button would land in that cell and every later one would be shifted.
    sizeGrid->AddSpacer(0);
    sizeGrid->Add(widthChoice, 0, wxALIGN_CENTER_VERTICAL);
    sizeGrid->Add(widthSpin, 0, wxALIGN_CENTER_VERTICAL);
    sizeGrid->Add(percentChoice, 0, wxALIGN_CENTER_VERTICAL);
    sizeGrid->Add(percentSpin, 0, wxALIGN_CENTER_VERTICAL);
    size->Add(sizeGrid, 0, wxALL, gap / 2);
    settings->Add(size, 0, wxEXPAND | wxBOTTOM, gap);

    top->Add(settings, 0, wxEXPAND | wxLEFT | wxRIGHT, gap);

    // A line of its own, without a box: the dialog must fit the window.
    wxBoxSizer* format = new wxBoxSizer(wxHORIZONTAL);
    format->Add(new wxStaticText(this, wxID_ANY, Say(Messages::BatchFormat)), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    formatChoice = new wxChoice(this, wxID_ANY);
    formatChoice->Append(Say(Messages::BatchSameFormat));
    for (const char* name : {"JPEG", "PNG", "BMP", "WebP", "AVIF"})
        formatChoice->Append(name);
    formatChoice->SetSelection(0);
    format->Add(formatChoice, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(format, 0, wxLEFT | wxRIGHT, gap);

    // Where the results go.
    wxStaticBoxSizer* folder = new wxStaticBoxSizer(wxVERTICAL, this, Say(Messages::BatchFolder));
    folderPicker = new wxDirPickerCtrl(folder->GetStaticBox(), wxID_ANY, wxEmptyString,
                                       Say(Messages::BatchChooseFolder), wxDefaultPosition,
                                       wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    overwriteBox = new wxCheckBox(folder->GetStaticBox(), wxID_ANY, Say(Messages::BatchOverwrite));
    // The picker's own button says only "Browse".
    if (wxWindow* browse = folderPicker->GetPickerCtrl())
        browse->SetLabel(Say(Messages::BatchBrowse));
    folder->Add(folderPicker, 0, wxEXPAND | wxALL, gap / 2);
    folder->Add(overwriteBox, 0, wxALL, gap / 2);
    top->Add(folder, 0, wxEXPAND | wxALL, gap);

    // The progress, and at the end what became of every picture.
    progress = new wxGauge(this, wxID_ANY, 1);
    countLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    // A long file name is shortened in the middle, and the label keeps its size when the text
    // changes; otherwise each new picture could push the buttons about.
    currentLabel = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    wxBoxSizer* progressRow = new wxBoxSizer(wxHORIZONTAL);
    progressRow->Add(progress, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    progressRow->Add(countLabel, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(progressRow, 0, wxEXPAND | wxLEFT | wxRIGHT, gap);
    currentLabel->SetMinSize(FromDIP(wxSize(60, -1)));
    summary =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(300, 32)),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    top->Add(summary, 1, wxEXPAND | wxALL, gap);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    startButton = new wxButton(this, wxID_ANY, Say(Messages::BatchStart));
    cancelButton = new wxButton(this, wxID_ANY, Say(Messages::CancelButton));
    closeButton = new wxButton(this, wxID_ANY, Say(Messages::BatchClose));
    buttons->Add(startButton, 0, wxRIGHT, gap);
    buttons->Add(cancelButton, 0, wxRIGHT, gap);
    // The picture in hand beside the buttons that act on the run.
    buttons->Add(currentLabel, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    buttons->Add(closeButton, 0);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    SetSizerAndFit(top);
    // Within the main window's size, which the layout fits at its smallest.
    if (wxWindow* parent = GetParent())
    {
        const wxSize room = parent->GetSize();
        SetSize(std::min(GetSize().x, std::max(room.x, GetMinSize().x)),
                std::min(GetSize().y, std::max(room.y, GetMinSize().y)));
    }
    CentreOnParent();

    // Made once and shown again by each OnAdd(). Being a child of this dialog, it is deleted along
    // with it.
    addDialog = new wxFileDialog(this, Say(Messages::BatchAddTitle), wxEmptyString, wxEmptyString,
                                 wildcard, wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);

    addButton->Bind(wxEVT_BUTTON, &BatchDialog::OnAdd, this);
    removeButton->Bind(wxEVT_BUTTON, &BatchDialog::OnRemove, this);
    startButton->Bind(wxEVT_BUTTON, &BatchDialog::OnStart, this);
    cancelButton->Bind(wxEVT_BUTTON, &BatchDialog::OnCancel, this);
    closeButton->Bind(wxEVT_BUTTON, &BatchDialog::OnCloseButton, this);
    pictureList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateControls(); });
    folderPicker->Bind(wxEVT_DIRPICKER_CHANGED,
                       [this](wxFileDirPickerEvent&) { UpdateControls(); });
    // Choosing a number chooses the rule it belongs to.
    widthSpin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { widthChoice->SetValue(true); });
    percentSpin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { percentChoice->SetValue(true); });
}

// Appends to m_pictures and to the visible list together, skipping paths already there. It returns
// false only during a run, when the list must not change; a call that brings nothing but
// duplicates still returns true.
bool BatchDialog::AddPictures(const wxArrayString& paths)
{
    if (Running())
        return false;
    for (const wxString& given : paths)
    {
        wxFileName name(given);
        // Makes different spellings of one path equal before the comparison: "pics/a.png" and
        // "./pics/a.png" are listed once. The comparison is of text only, so a link to a listed
        // file counts as another picture.
        name.MakeAbsolute();
        const wxString path = name.GetFullPath();
        if (std::find(m_pictures.begin(), m_pictures.end(), path) != m_pictures.end())
            continue;
        m_pictures.push_back(path);
        pictureList->Append(path);
    }
    UpdateControls();
    return true;
}

// Turns the controls into the batch's settings. Web size is the fallback: it is used when neither
// of the other two radio buttons is set.
Batch::Settings BatchDialog::ChosenSettings() const
{
    Batch::Settings settings;
    settings.outputFolder = folderPicker->GetPath();
    if (widthChoice->GetValue())
        settings.size = {Batch::Size::Width, widthSpin->GetValue()};
    else if (percentChoice->GetValue())
        settings.size = {Batch::Size::Percent, percentSpin->GetValue()};
    else
        settings.size = {Batch::Size::Width, ScaleMath::webWidth};
    const int format = formatChoice->GetSelection();
    // GetSelection() gives a negative value when nothing is selected, so the sign is tested before
    // the cast; a selection outside the table means Same.
    settings.format = format >= 0 && size_t(format) < FormatChoices().size()
                          ? FormatChoices()[size_t(format)]
                          : Batch::Format::Same;
    settings.overwrite = overwriteBox->GetValue();
    return settings;
}

void BatchDialog::OnAdd(wxCommandEvent& WXUNUSED(event))
{
    // The order matters: the file dialog is the last operand, so it opens only when no run is
    // going and the frame is not busy.
    if (Running() || m_frameBusy || addDialog->ShowModal() != wxID_OK)
        return;
    wxArrayString paths;
    addDialog->GetPaths(paths);
    AddPictures(paths);
}

void BatchDialog::OnRemove(wxCommandEvent& WXUNUSED(event))
{
    if (Running())
        return;
    wxArrayInt selected;
    pictureList->GetSelections(selected);
    // From the last, so that the earlier places stay where they were.
    std::sort(selected.begin(), selected.end());
    // With A, B, C, D and rows 1 and 3 selected, this removes D, then B, and leaves A and C. Going
    // upwards, removing B would move D to row 2, and row 3 would no longer exist.
    for (auto at = selected.rbegin(); at != selected.rend(); ++at)
    {
        pictureList->Delete(unsigned(*at));
        m_pictures.erase(m_pictures.begin() + *at);
    }
    UpdateControls();
}

void BatchDialog::UpdateControls()
{
    const bool running = Running();
    for (wxWindow* setting : std::initializer_list<wxWindow*>{
             addButton, webSizeChoice, widthChoice, percentChoice, widthSpin, percentSpin,
             formatChoice, folderPicker, overwriteBox})
        setting->Enable(!running);
    // Comes after the loop, which has just set the same button by the running state alone; in the
    // other order the frame's busy state would be lost.
    addButton->Enable(!running && !m_frameBusy);
    wxArrayInt selected;
    removeButton->Enable(!running && pictureList->GetSelections(selected) > 0);
    startButton->Enable(!running && !m_pictures.empty() && !folderPicker->GetPath().empty());
    cancelButton->Enable(running);
}

void BatchDialog::SetRunning(bool running)
{
    // UpdateControls() asks Running() for itself and does not see the argument, so the run's state
    // must have changed before this call, as it has in OnStart() and AllFinished().
    UpdateControls();
    pictureList->Enable(!running);
    if (running)
        cancelButton->SetFocus();
}

void BatchDialog::OnStart(wxCommandEvent& WXUNUSED(event))
{
    if (Running() || m_pictures.empty() || folderPicker->GetPath().empty())
        return;
    const Batch::Settings settings = ChosenSettings();
    // Kept for the summary, which names the folder this run was started with.
    m_runFolder = settings.outputFolder;
    m_runTotal = m_pictures.size();
    m_started = m_finished = 0;
    progress->SetRange(int(m_runTotal));
    progress->SetValue(0);
    countLabel->SetLabel(Messages::Say(Messages::BatchCount, 0, int(m_runTotal)));
    currentLabel->SetLabel(wxEmptyString);
    summary->Clear();
    // Every picture starts out as "stopped", and PictureFinished() overwrites that entry. Whatever
    // is never reported, after a cancel or an exception, thus keeps a cause that AllFinished() can
    // count.
    m_outcomes.assign(m_runTotal, Batch::Outcome());
    for (size_t i = 0; i < m_runTotal; ++i)
    {
        m_outcomes[i].input = m_pictures[i];
        m_outcomes[i].cause = Messages::Say(Messages::BatchStopped);
    }
    m_run.reset(new Batch::Run(settings, m_pictures));
    // The thread gets plain pointers; ownership stays with the dialog, which resets m_run only
    // after joining the thread.
    Batch::Run* run = m_run.get();
    Relay* relay = m_relay.get();
    try
    {
        m_thread = std::thread(
            [this, run, relay]
            {
                wxString trouble;
                try
                {
                    run->Execute(*relay);
                }
                catch (const std::exception& e)
                {
                    // Out of memory, most likely: the pictures told so far
                    // stand, and the summary says why it broke off.
                    trouble = wxString(e.what());
                }
                // Must stay the last thing the thread does: AllFinished() joins it on the dialog's
                // thread, and that wait is short only because nothing is left to do here. The
                // string is rebuilt from its characters so that the two threads share no buffer.
                CallAfter([this, trouble = wxString(trouble.wc_str())] { AllFinished(trouble); });
            });
    }
    catch (const std::system_error& e)
    {
        // No thread exists, so AllFinished() will never come to drop the run. SetRunning(true) has
        // not been called yet, and the controls stay usable for another try.
        m_run.reset();
        summary->SetValue(Messages::Say(Messages::BatchNoThread, wxString(e.what())));
        return;
    }
    SetRunning(true);
}

void BatchDialog::PictureStarted(size_t WXUNUSED(index), const wxString& input)
{
    // Counts the picture in hand, so the first one shows as 1 of the total, while the gauge moves
    // only when a picture is finished.
    ++m_started;
    countLabel->SetLabel(Messages::Say(Messages::BatchCount, int(m_started), int(m_runTotal)));
    currentLabel->SetLabel(Messages::Say(Messages::BatchCurrent, wxFileName(input).GetFullName()));
    Layout();
}

void BatchDialog::PictureFinished(size_t index, const Batch::Outcome& outcome)
{
    if (index < m_outcomes.size())
        m_outcomes[index] = outcome;
    ++m_finished;
    progress->SetValue(int(std::min(m_finished, m_runTotal)));
}

void BatchDialog::AllFinished(const wxString& trouble)
{
    // Joined before the run is dropped, since the thread's function works on that run.
    if (m_thread.joinable())
        m_thread.join();
    m_run.reset();
    if (m_closing)
    {
        // The caller's action runs while the dialog still exists. The return after Destroy() keeps
        // the summary code from touching a dialog on its way out.
        if (m_afterClose)
            m_afterClose();
        Destroy();
        return;
    }
    // Every report of a picture came before this one, through the same
    // queue.
    const std::vector<Batch::Outcome>& outcomes = m_outcomes;
    // The pictures a Cancel left undone are counted, not listed one by one.
    const wxString stopped = Messages::Say(Messages::BatchStopped);
    // Sorts the outcomes into written, left undone and failed. Of five pictures with three
    // written, one failed and one never reached, the summary says 3 of 5, counts one as not done
    // and lists one failure.
    int written = 0, notDone = 0;
    wxString failures;
    for (const Batch::Outcome& outcome : outcomes)
    {
        if (outcome.written)
            ++written;
        else if (outcome.cause == stopped)
            ++notDone;
        else if (!outcome.cause.empty())
        {
            // A cause names its file the way the window's messages do; one
            // that does not gets the name in front.
            const wxString name = wxFileName(outcome.input).GetFullName();
            // Each failure begins with its own line break, so the list can follow the heading's
            // colon directly. For a.png, a cause that quotes "a.png" stays as it is, and one that
            // does not becomes "a.png: " and the cause.
            failures << "\n"
                     << (outcome.cause.Contains(name) ? outcome.cause
                                                      : name + ": " + outcome.cause);
        }
    }
    wxString text = Messages::Say(Messages::BatchWritten, written, int(m_runTotal), m_runFolder);
    if (notDone > 0)
        text << "\n" << Messages::Say(Messages::BatchCancelled, notDone);
    if (!failures.empty())
        text << "\n" << Messages::Say(Messages::BatchNotWritten) << ":" << failures;
    if (!trouble.empty())
        text << "\n" << Messages::Say(Messages::BatchBrokeOff, trouble);
    summary->SetValue(text);
    progress->SetValue(int(std::min(m_finished, m_runTotal)));
    currentLabel->SetLabel(wxEmptyString);
    SetRunning(false);
}

// Blocks until the run has ended, unlike Cancel(). A joinable thread implies that m_run is set:
// OnStart() creates the run before the thread, and AllFinished() joins before it resets the run.
void BatchDialog::Stop()
{
    if (!m_thread.joinable())
        return;
    m_run->Cancel();
    m_thread.join();
}

void BatchDialog::Cancel()
{
    // Returns at once, and does nothing without a run. The outcome arrives later through
    // AllFinished().
    if (m_run)
        m_run->Cancel();
}

void BatchDialog::CloseWhenStopped(std::function<void()> then)
{
    if (m_closing)
    {
        if (then)
        {
            // Both, in the order asked.
            std::function<void()> first = std::move(m_afterClose);
            // Wraps the earlier action and the new one into a single call. Plain assignment would
            // drop what the first caller asked for.
            m_afterClose = [first, then]
            {
                if (first)
                    first();
                then();
            };
        }
        return;
    }
    // With nothing running, the action and the destruction happen right away, in the same order as
    // in AllFinished().
    if (!Running())
    {
        if (then)
            then();
        Destroy();
        return;
    }
    // The batch's end, reported through the event queue, finishes the
    // close: waiting here would freeze the window until the encoders end.
    m_closing = true;
    // From here AllFinished() owns the rest of the close: it runs this action and destroys the
    // dialog. The dialog is hidden meanwhile, so to the user it is already closed.
    m_afterClose = std::move(then);
    Cancel();
    Hide();
}

void BatchDialog::SetFrameBusy(bool busy)
{
    // Bars only the Add button and OnAdd(); a run in progress goes on.
    m_frameBusy = busy;
    UpdateControls();
}

void BatchDialog::OnCancel(wxCommandEvent& WXUNUSED(event))
{
    // The thread ends by itself, and its end writes the summary.
    Cancel();
    // Shows that the request was taken, since the run may need a while to stop.
    cancelButton->Disable();
}

void BatchDialog::OnCloseButton(wxCommandEvent& WXUNUSED(event))
{
    // Goes through the close event, so this button and the title bar's share OnClose().
    Close();
}

void BatchDialog::OnClose(wxCloseEvent& WXUNUSED(event))
{
    // A modeless dialog is gone for good when closed; its batch first.
    CloseWhenStopped();
}
