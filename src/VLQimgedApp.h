// The application object: creates and shows the main window.

#ifndef VLQIMGEDAPP_H
#define VLQIMGEDAPP_H

#include <wx/app.h>

#include <string>
#include <vector>

class VLQimgedFrmApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;

    // The files named on the command line, as the bytes the system gave.
    // The toolkit converts its own copy with the locale's encoding, which
    // loses a name that is not valid in it.
    static void KeepFileArguments(int argc, char** argv);

private:
    void CentreMainWindow();
    // The end of the session, as signals tell it: closes the window.
    static void CloseOnSignal(int signal);

    // True from showing the main window until the window manager has
    // placed and activated it.
    bool m_awaitingPlacement = false;

    static std::vector<std::string> s_fileArguments;
};

wxDECLARE_APP(VLQimgedFrmApp);

#endif
