#include "VLQimgedApp.h"

#include <wx/display.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "batch/FileArguments.h"
#include "encode/FormatSizes.h"
#include "window/BatchDialog.h"
#include "VLQimed.h"
#include "batch/CommandLine.h"

wxIMPLEMENT_APP_NO_MAIN(VLQimgedFrmApp);

int main(int argc, char** argv)
{
    // As the toolkit's own main does: a release build shows users no
    // assertion dialogs.
    wxDISABLE_DEBUG_SUPPORT();
    // Options make it a command: no window, and no display needed.
    if (CommandLine::WantsCommand(argc, argv))
        return CommandLine::Main(argc, argv);
    VLQimgedFrmApp::KeepFileArguments(argc, argv);
    const int status = wxEntry(argc, argv);
    // An AVIF encode set aside cannot be interrupted, and the library it
    // runs in would be torn down under it by the static destructors: the
    // window is gone and nothing the user made is in that thread.
    if (FormatSizes::EncodersAlive() > 0)
    {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

std::vector<std::string> VLQimgedFrmApp::s_fileArguments;

void VLQimgedFrmApp::KeepFileArguments(int argc, char** argv)
{
    s_fileArguments.assign(argv + std::min(argc, 1), argv + argc);
}

bool VLQimgedFrmApp::OnInit()
{
    // wxApp::OnInit is deliberately not called: its command-line parser
    // knows none of the program's arguments, which are files to open; the
    // options were handled before the toolkit started.
    VLQimed* frame =
        new VLQimed(nullptr, 1, wxT("VLQimed"), wxDefaultPosition, wxDefaultSize, VLQimed_STYLE);
    SetTopWindow(frame);
    frame->Show(true);
    m_awaitingPlacement = true;
    // After the window is up: an Open may wait for its helper, and the
    // window shows at once meanwhile.
    const std::vector<wxString> files = FileNamesFromArguments(s_fileArguments);
    if (!files.empty())
        frame->CallAfter(
            [frame, files]
            {
                wxArrayString paths;
                for (const wxString& file : files)
                    paths.push_back(file);
                frame->TakeFiles(paths);
            });
    // Logging off sends the session's programs SIGTERM or SIGHUP, and the
    // toolkit tells nothing else of it on this system. By default they would
    // kill the window outright, leaving its private folder and an Open's
    // helper behind; the toolkit runs these handlers from its event loop,
    // where closing is safe.
    SetSignalHandler(SIGTERM, &VLQimgedFrmApp::CloseOnSignal);
    SetSignalHandler(SIGHUP, &VLQimgedFrmApp::CloseOnSignal);
    return true;
}

void VLQimgedFrmApp::CloseOnSignal(int WXUNUSED(signal))
{
    VLQimed* frame = wxDynamicCast(wxGetApp().GetTopWindow(), VLQimed);
    if (!frame)
        return;
    // Closing never refuses: an Open in progress stops, and the folder goes.
    // Under a modal dialog the frame cannot be destroyed (the dialog's caller
    // reads the frame once the dialog's loop returns), and a batch's encoder
    // cannot be interrupted: the program then ends at once.
    frame->EndSession();
}

int VLQimgedFrmApp::OnExit()
{
    return 0;
}

int VLQimgedFrmApp::FilterEvent(wxEvent& event)
{
    // The frame asks to appear centred, but the toolkit maps a new frame
    // only after learning the window manager's border sizes, and by then
    // some managers (openbox among them) place it where they like. A
    // manager's placement arrives as the first move after showing, before
    // the first activation; answer it once by centring again.
    if (m_awaitingPlacement && event.GetEventObject() == GetTopWindow())
    {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_MOVE)
        {
            m_awaitingPlacement = false;
            CallAfter(&VLQimgedFrmApp::CentreMainWindow);
        }
        else if (type == wxEVT_ACTIVATE)
            m_awaitingPlacement = false;
    }
    return Event_Skip;
}

void VLQimgedFrmApp::CentreMainWindow()
{
    wxWindow* frame = GetTopWindow();
    if (!frame)
        return;
    const int index = wxDisplay::GetFromWindow(frame);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    // The frame's own size may still read as its borders alone while the
    // toolkit settles them; the size it was given is what it will have.
    const wxSize size = VLQimed::InitialSize();
    const wxPoint centred(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
    if (frame->GetPosition() != centred)
        frame->Move(centred);
    // The files given on the command line may have opened "Resize many"
    // before the window had its place: it goes over the window.
    if (VLQimed* main = wxDynamicCast(frame, VLQimed))
        if (wxWindow* dialog = main->CurrentBatchDialog())
            dialog->Move(centred.x + (size.x - dialog->GetSize().x) / 2,
                         centred.y + (size.y - dialog->GetSize().y) / 2);
}
