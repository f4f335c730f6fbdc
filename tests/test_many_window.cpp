// The window's ways to many pictures and to files from outside: the "Resize
// many" item and its dialog, pictures dropped on the window, and the names a
// command line hands over.

#include "gui_fixture.h"
#include "window/BatchDialog.h"
#include "batch/FileArguments.h"
#include "text/Messages.h"
#include "window/PreviewPane.h"
#include "scale/ScaleMath.h"
#include "test_support.h"
#include "untrusted_files.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/dnd.h>
#include <wx/ffile.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Drives the "Resize many" dialog, the window's drop targets and the file names of a command line
// as a user would, and checks the files, labels and messages that result. ManyTest opens the
// dialog from the menu and swaps its Add dialog for a scripted one; its helpers set a control and
// then send the event a user's action would have sent. A batch runs while events are handled, so
// tests start it, wait with a time limit and then read the folder and the summary. Other tests use
// a timer to act from inside a nested event loop, where drops and additions must be refused.
constexpr int resizeManyId = 1043;

// The Add dialog of the "Resize many" dialog, answering with the pictures
// chosen; ShowModal still goes through the toolkit's modal hook.
class ScriptedPicturesDialog : public wxFileDialog
{
public:
    // Takes over the settings of the dialog it replaces, apart from the default file name, which
    // stays empty.
    explicit ScriptedPicturesDialog(const wxFileDialog& like)
        : wxFileDialog(like.GetParent(), like.GetMessage(), like.GetDirectory(), wxEmptyString,
                       like.GetWildcard(), like.GetWindowStyleFlag())
    {
    }
    // The toolkit's own version would report what was picked on screen, and under test nobody
    // picks anything.
    void GetPaths(wxArrayString& paths) const override { paths = chosen; }
    wxArrayString chosen;
};

class ExpectPictures : public wxExpectModalBase<wxFileDialog, ExpectPictures>
{
public:
    explicit ExpectPictures(const wxArrayString& paths) : m_paths(paths) {}

protected:
    // Called by the toolkit's modal hook in place of showing the dialog; the value returned
    // becomes the result of ShowModal. A file dialog of another kind is recorded as a failure and
    // cancelled, so that the test goes on instead of waiting for a user.
    int OnInvoked(wxFileDialog* dialog) const override
    {
        auto* scripted = dynamic_cast<ScriptedPicturesDialog*>(dialog);
        EXPECT_TRUE(scripted) << "not the dialog's Add dialog";
        if (!scripted)
            return wxID_CANCEL;
        scripted->chosen = m_paths;
        return wxID_OK;
    }

private:
    wxArrayString m_paths;
};

// Acts once, after a delay, from inside whatever loop the window runs then.
class Later : public wxTimer
{
public:
    // The action is stored before the timer starts. The timer fires only while some event loop
    // runs, so a Later made just before a blocking call acts in the middle of that call. It must
    // stay in scope until then, since destroying a wxTimer stops it.
    Later(int ms, std::function<void()> act) : m_act(std::move(act)) { StartOnce(ms); }
    void Notify() override
    {
        // Lets a test tell an action that ran from a wait that was over before the delay had
        // passed.
        acted = true;
        m_act();
    }
    bool acted = false;

private:
    std::function<void()> m_act;
};

wxArrayString Paths(std::initializer_list<wxString> paths)
{
    wxArrayString list;
    for (const wxString& p : paths)
        list.push_back(p);
    return list;
}

// Every file in a folder, hidden ones included.
std::vector<wxString> FilesIn(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    wxString name;
    // Hidden files are asked for because an unfinished result may have a name that starts with a
    // dot. A folder that cannot be opened gives an empty list.
    for (bool more =
             dir.IsOpened() && dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
         more; more = dir.GetNext(&name))
        names.push_back(name);
    // A directory lists its files in no fixed order; sorting lets the lists of two moments be
    // compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

class ManyTest : public FrameTest
{
protected:
    // The dialog as the File menu opens it, its Add dialog scripted.
    BatchDialog* OpenDialog()
    {
        Menu(resizeManyId);
        // May be null when the item opened nothing, so callers assert on the result before using
        // it.
        BatchDialog* dialog = frame->CurrentBatchDialog();
        // The item brings back a dialog that is already open, and then its Add dialog has been
        // swapped before; the cast keeps it from being replaced again.
        if (dialog && !dynamic_cast<ScriptedPicturesDialog*>(dialog->addDialog))
        {
            wxFileDialog* native = dialog->addDialog;
            // Made before the native dialog is destroyed, because its settings are copied from
            // that one. The member is changed first as well, so it never points to a destroyed
            // window.
            dialog->addDialog = new ScriptedPicturesDialog(*native);
            native->Destroy();
        }
        return dialog;
    }
    void AddThroughItsDialog(BatchDialog* dialog, const wxArrayString& paths)
    {
        // The expectation holds just for this click, and the macro reports a failure if the click
        // shows no file dialog at all.
        wxTEST_DIALOG(Click(dialog->addButton), ExpectPictures(paths));
    }
    void ChooseFolder(BatchDialog* dialog, const wxString& folder)
    {
        // Setting the path from code sends no event, so the one a user's choice would send is made
        // by hand. Without it the dialog would not be told of the new folder.
        dialog->folderPicker->SetPath(folder);
        wxFileDirPickerEvent changed(wxEVT_DIRPICKER_CHANGED, dialog->folderPicker,
                                     dialog->folderPicker->GetId(), folder);
        dialog->folderPicker->ProcessWindowEvent(changed);
    }
    void ChooseFormat(BatchDialog* dialog, int index)
    {
        // SetSelection is silent too. The event carries the index and the control, so a handler
        // can read either the event or the control and find the same choice.
        dialog->formatChoice->SetSelection(index);
        wxCommandEvent chosen(wxEVT_CHOICE, dialog->formatChoice->GetId());
        chosen.SetInt(index);
        chosen.SetEventObject(dialog->formatChoice);
        dialog->formatChoice->ProcessWindowEvent(chosen);
    }
    // A number typed into a spin control, as it reports it.
    void Spin(wxSpinCtrl* spin, int value)
    {
        // SetValue does not report itself. The event matters for more than the number: the tests
        // expect a value typed here to select the size choice it belongs to, without a click on
        // the radio button.
        spin->SetValue(value);
        wxSpinEvent changed(wxEVT_SPINCTRL, spin->GetId());
        changed.SetPosition(value);
        changed.SetEventObject(spin);
        spin->ProcessWindowEvent(changed);
    }
    void PickRadio(wxRadioButton* radio)
    {
        radio->SetValue(true);
        wxCommandEvent picked(wxEVT_RADIOBUTTON, radio->GetId());
        picked.SetInt(1);
        picked.SetEventObject(radio);
        radio->ProcessWindowEvent(picked);
    }
    // Starts and waits, bounded, for the summary.
    bool RunToTheEnd(BatchDialog* dialog, int timeoutMs = 60000)
    {
        Click(dialog->startButton);
        // Checked straight after the click, because a batch that never began would satisfy the
        // wait below at once and look like one that had ended.
        EXPECT_TRUE(dialog->Running()) << "Start started nothing";
        return WaitFor([&] { return !dialog->Running(); }, timeoutMs);
    }
    wxString Folder(const wxString& name)
    {
        const wxString folder = Scratch(name);
        EXPECT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
        return folder;
    }
    wxFileDropTarget* DropTargetOf(wxWindow* window)
    {
        // Null when the window takes no drops or takes something other than files. Calling
        // OnDropFiles on the result is how the tests drop files without a pointer or a drag.
        return dynamic_cast<wxFileDropTarget*>(window->GetDropTarget());
    }
    wxString Damaged(const wxString& name)
    {
        const wxString path = Scratch(name);
        // The temporary file object is closed at the end of this statement, so the text is on disk
        // before the path is returned.
        wxFFile(path, "w").Write("this is a letter, not a photo\n");
        return path;
    }
};

TEST_F(ManyTest, TheItemFollowsSaveAndOpensOneModelessDialog)
{
    wxMenu* file = frame->WxMenuBar1->GetMenu(0);
    int at = file->GetMenuItems().IndexOf(file->FindItem(1002));
    // wxNOT_FOUND is -1, and adding 1 to it would silently pick the menu's first item below.
    ASSERT_NE(at, wxNOT_FOUND);
    const wxMenuItem* item = file->FindItemByPosition(size_t(at + 1));
    EXPECT_EQ(item->GetId(), resizeManyId);
    EXPECT_EQ(item->GetItemLabel(), "Resize many... - Ridimensiona molte...");

    EXPECT_FALSE(frame->CurrentBatchDialog());
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(dialog->IsModal()) << "the window must stay live";
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(dialog->GetTitle(), "Resize many - Ridimensiona molte");
    EXPECT_FALSE(dialog->startButton->IsEnabled()) << "no pictures, no folder";
    // Fits within the window's size, and a second pick raises the same one.
    EXPECT_LE(dialog->GetSize().x, frame->GetSize().x);
    EXPECT_LE(dialog->GetSize().y, frame->GetSize().y);
    EXPECT_EQ(OpenDialog(), dialog);
    // Every text is bilingual.
    for (wxWindow* control : std::initializer_list<wxWindow*>{
             dialog->addButton, dialog->removeButton, dialog->webSizeChoice, dialog->widthChoice,
             dialog->percentChoice, dialog->overwriteBox, dialog->startButton, dialog->cancelButton,
             dialog->closeButton})
        EXPECT_TRUE(control->GetLabel().Contains(" - ")) << control->GetLabel();
    EXPECT_TRUE(dialog->formatChoice->GetString(0).Contains(" - "));

    Click(dialog->closeButton);
    // Closing a window destroys it later, from the event loop, so the frame's pointer is waited
    // for and not read at once.
    EXPECT_TRUE(WaitFor([&] { return !frame->CurrentBatchDialog(); }));
}

TEST_F(ManyTest, TheDialogResizesEveryPictureAndSaysWhatBecameOfEach)
{
    // The window's own picture, which the batch must leave alone.
    OpenFile(MakeImage("own.png", 90, 70));
    Click(frame->Scale);
    // Copies of a wxImage share their pixels, and IsSameAs compares that sharing. At the end it
    // therefore shows whether the window's picture was replaced, without comparing pixels.
    const wxImage working = mytempimage;
    const wxString name = frame->LabelFileName->GetLabel(),
                   width = frame->LabelImageWidth->GetLabel(),
                   kb = frame->LabelImageSize->GetLabel(),
                   page = frame->htmlWindow->GetOpenedPage();

    const wxString plain = MakeImage("street.png", 400, 300);
    const wxString odd = MakeImage("odd sized.jpg", 333, 251, wxBITMAP_TYPE_JPEG);
    {
        const wxImage alpha = PhotoLike(161, 97, 7, true);
        ASSERT_TRUE(alpha.SaveFile(Scratch("with alpha.png"), wxBITMAP_TYPE_PNG));
    }
    const wxString withAlpha = Scratch("with alpha.png");
    const wxString damaged = Damaged("letter.jpg");

    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    AddThroughItsDialog(dialog, Paths({plain, odd}));
    // Five paths have been given by now, with street.png among them twice, so the list must hold
    // 4.
    AddThroughItsDialog(dialog, Paths({withAlpha, damaged, plain})); // one already listed
    ASSERT_EQ(dialog->Pictures().size(), 4u);
    EXPECT_EQ(dialog->pictureList->GetCount(), 4u);
    EXPECT_FALSE(dialog->startButton->IsEnabled()) << "no folder yet";

    const struct
    {
        const char* what;
        std::function<void()> choose;
        // The index passed to ChooseFormat, so it depends on the order of the dialog's list.
        int format; // in the dialog's list: same, JPEG, PNG, BMP, WebP, AVIF
        std::function<wxSize(wxSize)> expected;
        const char* extensionOfPng; // what a PNG becomes
        const char* extensionOfJpeg;
    } cases[] = {
        {"Web size, each its own format", [&] { PickRadio(dialog->webSizeChoice); }, 0,
         [](wxSize s)
         {
             const ScaleMath::Target t = ScaleMath::WebSize(s.x, s.y);
             return wxSize(t.width, t.height);
         },
         "png", "jpg"},
        {"a width, as PNG", [&] { Spin(dialog->widthSpin, 120); }, 2,
         [](wxSize s) { return wxSize(120, int(std::int64_t(s.y) * 120 / s.x)); }, "png", "png"},
        {"a percentage, as JPEG", [&] { Spin(dialog->percentSpin, 37); }, 1,
         [](wxSize s)
         {
             const ScaleMath::Target t = ScaleMath::PercentSize(s.x, s.y, 37);
             return wxSize(t.width, t.height);
         },
         "jpg", "jpg"},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new folder for each run (out0, out1, out2), so that the count of files below is that
        // of this run alone and no earlier result is in the way.
        const wxString folder = Folder(wxString::Format("out%d", run++));
        c.choose();
        ChooseFormat(dialog, c.format);
        ChooseFolder(dialog, folder);
        ASSERT_TRUE(dialog->startButton->IsEnabled());
        ASSERT_TRUE(RunToTheEnd(dialog)) << "the batch did not end";

        const struct
        {
            wxString input;
            wxString output;
            wxSize size;
        } results[] = {
            {plain, folder + "/street." + c.extensionOfPng, wxSize(400, 300)},
            {odd, folder + "/odd sized." + c.extensionOfJpeg, wxSize(333, 251)},
            {withAlpha, folder + "/with alpha." + c.extensionOfPng, wxSize(161, 97)},
        };
        for (const auto& r : results)
        {
            SCOPED_TRACE(r.output);
            ASSERT_TRUE(wxFileExists(r.output));
            wxImage written;
            {
                wxLogNull quiet;
                // Read as the format its extension names, and as no other.
                const wxBitmapType type =
                    r.output.EndsWith(".png") ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG;
                // Naming the type makes the toolkit use that one reader, so a JPEG saved under a
                // .png name would fail here instead of being recognised by its content.
                ASSERT_TRUE(written.LoadFile(r.output, type));
            }
            EXPECT_EQ(written.GetSize(), c.expected(r.size));
        }
        // Three results and nothing else: no trace of the damaged one.
        EXPECT_EQ(FilesIn(folder).size(), 3u);
        const wxString said = dialog->summary->GetValue();
        EXPECT_TRUE(said.Contains(Messages::Say(Messages::BatchWritten, 3, 4, folder))) << said;
        // The failure on a line of its own, naming the file and the cause.
        wxString failureLine;
        // Without a matching line failureLine stays empty, and the check after the loop fails.
        for (const wxString& line : wxSplit(said, '\n'))
            if (line.Contains("letter.jpg"))
                failureLine = line;
        EXPECT_TRUE(failureLine.Contains("Cannot open") &&
                    failureLine.Contains("Impossibile aprire"))
            << said;
        EXPECT_TRUE(said.Contains(Messages::Say(Messages::BatchNotWritten) + ":")) << said;
        // The gauge counts pictures dealt with, not pictures written: three results and one
        // failure make 4.
        EXPECT_EQ(dialog->progress->GetValue(), 4);
        EXPECT_TRUE(dialog->countLabel->GetLabel().Contains("4 of 4"))
            << dialog->countLabel->GetLabel();
        EXPECT_TRUE(dialog->startButton->IsEnabled()) << "ready for another run";
    }
    // The window's own state is as it was.
    EXPECT_TRUE(mytempimage.IsSameAs(working));
    EXPECT_EQ(frame->LabelFileName->GetLabel(), name);
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), width);
    EXPECT_EQ(frame->LabelImageSize->GetLabel(), kb);
    EXPECT_EQ(frame->htmlWindow->GetOpenedPage(), page);
    EXPECT_EQ(openedfilename.GetFullPath(), Scratch("own.png"));
    EXPECT_TRUE(log.Empty()) << "the batch tells its own summary: " << log.Problems();
}

TEST_F(ManyTest, RemoveTakesTheSelectedPicturesOffTheList)
{
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    const wxString a = MakeImage("a.png", 20, 10), b = MakeImage("b.png", 20, 10),
                   c = MakeImage("c.png", 20, 10);
    AddThroughItsDialog(dialog, Paths({a, b, c}));
    EXPECT_FALSE(dialog->removeButton->IsEnabled()) << "nothing selected";
    dialog->pictureList->SetSelection(0);
    dialog->pictureList->SetSelection(2);
    // Selecting from code sends no event, and Remove is enabled only when the dialog hears of a
    // selection. One event is enough for both lines.
    wxCommandEvent selected(wxEVT_LISTBOX, dialog->pictureList->GetId());
    selected.SetEventObject(dialog->pictureList);
    dialog->pictureList->ProcessWindowEvent(selected);
    ASSERT_TRUE(dialog->removeButton->IsEnabled());
    Click(dialog->removeButton);
    // The first and the last are taken off together. Removing entry 0 moves entry 2 down to 1, so
    // code that ignored the shift would leave c on the list or go past its end.
    ASSERT_EQ(dialog->Pictures().size(), 1u);
    EXPECT_EQ(dialog->Pictures()[0], b);
    EXPECT_EQ(dialog->pictureList->GetString(0), b);
}

TEST_F(ManyTest, CancelStopsTheBatchAndLeavesOnlyWholeResults)
{
    wxArrayString many;
    // Enough large pictures for the cancel to arrive well before the last one; if they were all
    // finished first, the count check below would fail.
    for (int i = 0; i < 24; ++i)
        many.push_back(
            MakeImage(wxString::Format("big%02d.jpg", i), 2400, 1800, wxBITMAP_TYPE_JPEG));
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    dialog->AddPictures(many);
    const wxString folder = Folder("out");
    ChooseFolder(dialog, folder);
    Click(dialog->startButton);
    ASSERT_TRUE(dialog->Running());
    EXPECT_TRUE(dialog->cancelButton->IsEnabled());
    EXPECT_FALSE(dialog->startButton->IsEnabled());
    EXPECT_FALSE(dialog->addButton->IsEnabled()) << "the list holds still while it runs";
    // A name in this label shows that a picture is being worked on, so the drops and the cancel
    // below come in the middle of the batch.
    ASSERT_TRUE(WaitFor([&] { return !dialog->currentLabel->GetLabel().empty(); }, 20000));
    // The list holds still for drops too, on the dialog and on the window.
    const wxString late = MakeImage("late.png", 20, 20);
    EXPECT_FALSE(DropTargetOf(dialog)->OnDropFiles(1, 1, Paths({late})));
    // A drop of two goes to the dialog's list, so the window has to respect the running batch as
    // well.
    EXPECT_FALSE(DropTargetOf(frame.get())->OnDropFiles(1, 1, Paths({late, many[0]})));
    EXPECT_EQ(dialog->Pictures().size(), 24u);
    EXPECT_TRUE(dialog->currentLabel->GetLabel().Contains("big"))
        << dialog->currentLabel->GetLabel();
    EXPECT_TRUE(dialog->countLabel->GetLabel().Contains("of 24")) << dialog->countLabel->GetLabel();
    EXPECT_TRUE(frame->IsEnabled()) << "the window stays live";
    Click(dialog->cancelButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog->Running(); }, 20000));

    const std::vector<wxString> left = FilesIn(folder);
    EXPECT_LT(left.size(), 24u) << "cancelled, yet every picture was done";
    for (const wxString& file : left)
    {
        SCOPED_TRACE(file);
        EXPECT_TRUE(file.StartsWith("big") && file.EndsWith(".jpg")) << "a leftover";
        wxImage written;
        wxLogNull quiet;
        EXPECT_TRUE(written.LoadFile(folder + "/" + file));
        // The size choice was left as the dialog opens, at Web size, which makes a 2400 by 1800
        // picture 500 wide.
        EXPECT_EQ(written.GetWidth(), 500);
    }
    const wxString said = dialog->summary->GetValue();
    // The two messages must add up: with 5 files in the folder, 19 pictures are reported as
    // cancelled and 5 of 24 as written.
    EXPECT_TRUE(said.Contains(Messages::Say(Messages::BatchCancelled, 24 - int(left.size()))))
        << said;
    EXPECT_TRUE(said.Contains(Messages::Say(Messages::BatchWritten, int(left.size()), 24, folder)))
        << said;
}

TEST_F(ManyTest, ClosingWhileAPictureIsEncodedIsPromptAndWritesNothingAfter)
{
    // Photo-like PNGs doubled: their encoder works for seconds and cannot be
    // interrupted.
    wxArrayString big;
    for (int i = 0; i < 3; ++i)
    {
        const wxString path = Scratch(wxString::Format("big%d.png", i));
        // Each picture differs a little in size and seed, and doubling the first gives 4800 by
        // 3200 pixels to encode.
        ASSERT_TRUE(PhotoLike(2400 + 7 * i, 1600 + 3 * i, unsigned(40 + i))
                        .SaveFile(path, wxBITMAP_TYPE_PNG));
        big.push_back(path);
    }
    // The dialog's turn comes first because it leaves the frame alive for the second one; closing
    // the window ends the frame itself.
    for (const bool wholeWindow : {false, true})
    {
        SCOPED_TRACE(wholeWindow ? "the window" : "the dialog");
        // The weak reference turns null when the dialog is destroyed, which is what the waits
        // below look for. A plain pointer would be left dangling.
        wxWeakRef<BatchDialog> dialog = OpenDialog();
        ASSERT_TRUE(dialog);
        dialog->AddPictures(big);
        const wxString folder = Folder(wholeWindow ? "window" : "dialog");
        ChooseFolder(dialog, folder);
        ChooseFormat(dialog, 2); // PNG
        Spin(dialog->percentSpin, 200);
        ASSERT_EQ(dialog->ChosenSettings().size.value, 200);
        Click(dialog->startButton);
        ASSERT_TRUE(dialog->Running());
        // An encoder is at work once its file, unnamed or hidden, is in the
        // folder.
        const auto encoding = [&]
        {
            for (const wxString& name : FilesIn(folder))
                if (name.StartsWith("."))
                    return true;
            // On Linux a file made without a name shows up among the process's open descriptors as
            // a link to the folder followed by "/#" and a number, so it can be recognised by that
            // beginning.
            const std::string unnamed = std::string(folder.fn_str()) + "/#";
            wxArrayString fds;
            wxDir::GetAllFiles("/proc/self/fd", &fds, wxEmptyString, wxDIR_FILES);
            for (const wxString& fd : fds)
            {
                char target[4096];
                // readlink adds no terminating null, so the text is taken by its length n. A
                // descriptor closed since the listing gives -1 and is passed over.
                const ssize_t n = ::readlink(fd.fn_str(), target, sizeof target - 1);
                if (n > 0 &&
                    std::string(target, size_t(n)).compare(0, unnamed.size(), unnamed) == 0)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitFor(encoding, 120000)) << "no encoder started";
        // The results already complete before the close. The same list is expected once the batch
        // has stopped, so a picture placed afterwards shows up as a difference.
        std::vector<wxString> whole;
        for (const wxString& name : FilesIn(folder))
            if (!name.StartsWith("."))
                whole.push_back(name);
        // Times the call to Close alone; the batch is allowed to take much longer to wind down.
        wxStopWatch clock;
        if (wholeWindow)
            frame->Close(false);
        else
            dialog->Close();
        const long closing = clock.Time();
        EXPECT_LT(closing, 1000) << "the window froze until the encoder ended";
        // The dialog may be gone already or merely hidden, so the reference is tested before it is
        // used.
        EXPECT_TRUE(!dialog || !dialog->IsShown()) << "the dialog still in sight";
        if (wholeWindow)
        {
            EXPECT_TRUE(!frame || !frame->IsShown()) << "the window still in sight";
        }
        else
        {
            EXPECT_TRUE(frame && frame->IsShown());
        }
        // The batch stops in its own time; nothing is placed after the close,
        // and nothing hidden is left.
        EXPECT_TRUE(WaitFor([&] { return !dialog; }, 180000)) << "the dialog never went";
        if (wholeWindow)
        {
            EXPECT_TRUE(WaitFor([&] { return !frame; }, 5000)) << "the window never went";
        }
        EXPECT_EQ(FilesIn(folder), whole);
        for (const wxString& file : FilesIn(folder))
        {
            wxImage written;
            wxLogNull quiet;
            EXPECT_TRUE(written.LoadFile(folder + "/" + file)) << file << " is partial";
        }
    }
}

TEST_F(ManyTest, AFileDroppedOnTheWindowOpensAsOpenDoes)
{
    ASSERT_TRUE(DropTargetOf(frame.get()));
    const struct
    {
        const char* where;
        std::function<wxWindow*()> window;
    } places[] = {
        {"the frame", [&] { return static_cast<wxWindow*>(frame.get()); }},
        {"the panel", [&] { return static_cast<wxWindow*>(frame->WxPanel1); }},
        {"the preview pane", [&] { return static_cast<wxWindow*>(frame->htmlWindow); }},
    };
    int n = 0;
    for (const auto& p : places)
    {
        SCOPED_TRACE(p.where);
        // The sizes are 120 by 60, 137 by 65 and 154 by 70. As no two are alike, the wait below
        // cannot be satisfied by the picture dropped before.
        const int w = 120 + 17 * n, h = 60 + 5 * n;
        const wxString picture = MakeImage(wxString::Format("dropped %d.png", n++), w, h);
        wxFileDropTarget* target = DropTargetOf(p.window());
        ASSERT_TRUE(target) << "takes no drops";
        // The drop is accepted first and the picture opens afterwards, from the event loop, so the
        // result is waited for.
        EXPECT_TRUE(target->OnDropFiles(10, 10, Paths({picture})));
        ASSERT_TRUE(WaitFor([&] { return Working() == wxSize(w, h); })) << log.Problems();
        EXPECT_EQ(frame->LabelFileName->GetLabelText(), wxFileName(picture).GetFullName());
        EXPECT_EQ(frame->LabelImageWidth->GetLabel(), wxString::Format("%d", w));
        EXPECT_EQ(frame->LabelImageSize->GetLabel(),
                  ScaleMath::KbText(wxFileName(picture).GetSize()));
        EXPECT_TRUE(log.Empty()) << log.Problems();
    }
    // A file that cannot be opened gets the Open's message and changes nothing.
    const wxSize before = Working();
    const wxString damaged = Damaged("damaged.png");
    EXPECT_TRUE(DropTargetOf(frame.get())->OnDropFiles(5, 5, Paths({damaged})));
    // Nothing in the window changes after a failed open, so the message is the one sign that it is
    // over.
    ASSERT_TRUE(WaitFor([&] { return !log.Empty(); })) << "nothing said";
    EXPECT_TRUE(log.Mentions(Messages::Say(Messages::NotAPicture, damaged))) << log.Problems();
    EXPECT_EQ(Working(), before);
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "dropped 2.png");
    EXPECT_FALSE(frame->CurrentBatchDialog());
}

TEST_F(ManyTest, SeveralFilesDroppedGoToTheDialog)
{
    const wxString a = MakeImage("a.png", 30, 20),
                   b = MakeImage("b.jpg", 30, 20, wxBITMAP_TYPE_JPEG),
                   c = MakeImage("c.png", 30, 20);
    EXPECT_TRUE(DropTargetOf(frame->htmlWindow)->OnDropFiles(1, 1, Paths({a, b})));
    BatchDialog* dialog = frame->CurrentBatchDialog();
    ASSERT_TRUE(dialog) << "no dialog for a drop of two";
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->Pictures(), (std::vector<wxString>{a, b}));
    // Dropped again on the window, and then on the dialog: they join the list.
    EXPECT_TRUE(DropTargetOf(frame.get())->OnDropFiles(1, 1, Paths({b, c})));
    EXPECT_EQ(frame->CurrentBatchDialog(), dialog);
    EXPECT_EQ(dialog->Pictures(), (std::vector<wxString>{a, b, c}));
    const wxString d = MakeImage("d.png", 30, 20);
    EXPECT_TRUE(DropTargetOf(dialog)->OnDropFiles(1, 1, Paths({d})));
    EXPECT_EQ(dialog->Pictures().size(), 4u);
    // The window's picture is untouched by any of it.
    Drain();
    // No picture has been opened in this test, so a size other than 0 by 0 would mean that a drop
    // had gone to the window as well.
    EXPECT_EQ(Working(), wxSize(0, 0));
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "Open a file! - Apri un file!");
}

TEST_F(ManyTest, WhileAnOpenWaitsTheItemIsOffAndDropsAreRefused)
{
    const wxString picture = MakeImage("slow.png", 64, 48);
    const wxString other = MakeImage("other.png", 32, 24);
    pid_t helper = 0;
    // Each starts at the value that fails, so a check the timer never reached cannot pass by
    // accident.
    bool itemOn = true, dropped = true, dialogMade = true;
    Later user(200,
               [&]
               {
                   // The probes come before SIGCONT. Once the helper goes on, the Open can finish,
                   // and the checks would no longer happen during its wait.
                   itemOn = frame->WxMenuBar1->IsEnabled(resizeManyId);
                   Menu(resizeManyId); // reached anyway: does nothing
                   // One file and then two, since the window treats them differently. If either
                   // drop is taken the result is true, and the test fails.
                   dropped = DropTargetOf(frame.get())->OnDropFiles(1, 1, Paths({other})) ||
                             DropTargetOf(frame.get())->OnDropFiles(1, 1, Paths({other, picture}));
                   dialogMade = frame->CurrentBatchDialog() != nullptr;
                   ::kill(helper, SIGCONT);
               });
    // The click returns only when the Open is over, so the timer has to be set before it.
    wxTEST_DIALOG(Click(frame->ButtonOpen), ChoiceWithAHaltedHelper(picture, &helper));
    ASSERT_TRUE(user.acted) << "the Open ended before the user acted";
    EXPECT_FALSE(itemOn);
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(dialogMade);
    EXPECT_EQ(Working(), wxSize(64, 48)) << log.Problems();
    EXPECT_TRUE(frame->WxMenuBar1->IsEnabled(resizeManyId)) << "back on after the Open";
    Drain();
    // Read after the pending events have been handled: a drop that was refused but still queued
    // would have put other.png here by now.
    EXPECT_EQ(frame->LabelFileName->GetLabelText(), "slow.png") << "the refused drop stays refused";
}

TEST_F(ManyTest, WhileAnOpenWaitsTheDialogsAddOpensNothing)
{
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    const wxString picture = MakeImage("slow.png", 64, 48);
    pid_t helper = 0;
    bool addOn = true;
    // Had Add opened its dialog over the Open's wait, the scripted Open
    // would meet a dialog it did not expect.
    Later user(200,
               [&]
               {
                   addOn = dialog->addButton->IsEnabled();
                   // The click is sent although the button is off, so the handler itself has to
                   // refuse as well, and not just the button's state.
                   Click(dialog->addButton); // reached anyway: does nothing
                   ::kill(helper, SIGCONT);
               });
    wxTEST_DIALOG(Click(frame->ButtonOpen), ChoiceWithAHaltedHelper(picture, &helper));
    ASSERT_TRUE(user.acted) << "the Open ended before the user acted";
    EXPECT_FALSE(addOn);
    EXPECT_EQ(Working(), wxSize(64, 48)) << log.Problems();
    EXPECT_TRUE(dialog->addButton->IsEnabled()) << "back on after the Open";
    EXPECT_TRUE(dialog->Pictures().empty());
}

TEST_F(ManyTest, DropsAreRefusedWhileAModalDialogRuns)
{
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    const wxString one = MakeImage("one.png", 40, 30), two = MakeImage("two.png", 30, 40);
    // A real modal loop, as a message box or a file chooser runs it.
    wxDialog modal(frame.get(), wxID_ANY, "modal");
    bool onFrame = true, onPane = true, onDialog = true;
    // Started before ShowModal, which does not return until EndModal is called; the action
    // therefore tries its drops first and ends the loop last.
    Later user(100,
               [&]
               {
                   onFrame = DropTargetOf(frame.get())->OnDropFiles(1, 1, Paths({one}));
                   onPane = DropTargetOf(frame->htmlWindow)->OnDropFiles(1, 1, Paths({one, two}));
                   onDialog = DropTargetOf(dialog)->OnDropFiles(1, 1, Paths({two}));
                   modal.EndModal(wxID_CANCEL);
               });
    modal.ShowModal();
    ASSERT_TRUE(user.acted);
    EXPECT_FALSE(onFrame);
    EXPECT_FALSE(onPane);
    EXPECT_FALSE(onDialog);
    Drain();
    // Checked after the events are drained, so that a drop taken up late, once the modal loop was
    // over, would be noticed.
    EXPECT_EQ(Working(), wxSize(0, 0));
    EXPECT_TRUE(dialog->Pictures().empty());
    // Once it is over, drops are taken again.
    EXPECT_TRUE(DropTargetOf(dialog)->OnDropFiles(1, 1, Paths({two})));
    EXPECT_EQ(dialog->Pictures().size(), 1u);
}

TEST_F(ManyTest, CommandLineNamesOpenWhateverTheirEncoding)
{
    // A name in Latin-1, as older cameras and archives leave them: not UTF-8.
    const std::string latin1 = Scratch("").ToStdString() + "caf\xe9 bar.png";
    {
        const wxImage picture = PhotoLike(77, 41, 3);
        // Saved under a plain name and then renamed by its bytes, so the toolkit's own conversion
        // of names plays no part in making the file.
        const wxString temporary = Scratch("plain.png");
        ASSERT_TRUE(picture.SaveFile(temporary, wxBITMAP_TYPE_PNG));
        ASSERT_EQ(::rename(temporary.fn_str(), latin1.c_str()), 0);
    }
    const std::vector<wxString> names = FileNamesFromArguments({latin1, "", "relative name.png"});
    // Three arguments go in and the empty one is dropped, so the relative name ends up at index 1.
    ASSERT_EQ(names.size(), 2u) << "an empty argument names nothing";
    EXPECT_TRUE(wxFileExists(names[0])) << "the name lost its bytes";
    EXPECT_TRUE(wxFileName(names[1]).IsAbsolute());
    EXPECT_EQ(wxFileName(names[1]).GetFullName(), "relative name.png");

    EXPECT_TRUE(frame->TakeFiles(Paths({names[0]})));
    ASSERT_TRUE(WaitFor([&] { return Working() == wxSize(77, 41); })) << log.Problems();
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "77");
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(ManyTest, EachControlSetsWhatTheBatchIsTold)
{
    BatchDialog* dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    const Batch::Settings start = dialog->ChosenSettings();
    EXPECT_EQ(start.size.kind, Batch::Size::Width);
    EXPECT_EQ(start.size.value, ScaleMath::webWidth);
    EXPECT_EQ(start.format, Batch::Format::Same);
    EXPECT_FALSE(start.overwrite);

    const Batch::Format formats[] = {Batch::Format::Same, Batch::Format::Jpeg, Batch::Format::Png,
                                     Batch::Format::Bmp,  Batch::Format::Webp, Batch::Format::Avif};
    // Has to hold before the loop, which uses the same index for the dialog's list and for the
    // array of formats.
    ASSERT_EQ(dialog->formatChoice->GetCount(), std::size(formats));
    // The first entry is null because its text is bilingual rather than a format's name; the test
    // of the dialog's opening looks at that one.
    const char* names[] = {nullptr, "JPEG", "PNG", "BMP", "WebP", "AVIF"};
    for (int i = 0; i < int(std::size(formats)); ++i)
    {
        ChooseFormat(dialog, i);
        EXPECT_EQ(dialog->ChosenSettings().format, formats[i]) << i;
        if (names[i])
        {
            EXPECT_EQ(dialog->formatChoice->GetString(unsigned(i)), names[i]);
        }
    }

    // The rows build on each other and must keep their order: 1234 is typed in the first, Web size
    // is chosen in the third, and the fourth expects the 1234 to be there still.
    const struct
    {
        const char* what;
        std::function<void()> act;
        Batch::Size::Kind kind;
        int value;
    } sizes[] = {
        {"a width typed", [&] { Spin(dialog->widthSpin, 1234); }, Batch::Size::Width, 1234},
        {"a percentage typed", [&] { Spin(dialog->percentSpin, 0); }, Batch::Size::Percent, 0},
        {"back to Web size", [&] { PickRadio(dialog->webSizeChoice); }, Batch::Size::Width,
         ScaleMath::webWidth},
        {"the width's own choice keeps its number", [&] { PickRadio(dialog->widthChoice); },
         Batch::Size::Width, 1234},
        {"the percentage's highest", [&] { Spin(dialog->percentSpin, 200); }, Batch::Size::Percent,
         200},
    };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(dialog->ChosenSettings().size.kind, s.kind);
        EXPECT_EQ(dialog->ChosenSettings().size.value, s.value);
    }
    EXPECT_EQ(dialog->percentSpin->GetMax(), ScaleMath::sliderMax);
    EXPECT_EQ(dialog->percentSpin->GetMin(), 0);

    // No event is sent for this one, so the expectation below holds only if the settings are read
    // from the box itself.
    dialog->overwriteBox->SetValue(true);
    const wxString folder = Folder("results");
    ChooseFolder(dialog, folder);
    EXPECT_TRUE(dialog->ChosenSettings().overwrite);
    EXPECT_EQ(dialog->ChosenSettings().outputFolder, folder);
    EXPECT_FALSE(dialog->startButton->IsEnabled()) << "a folder, but no pictures";
}
