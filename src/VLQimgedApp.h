// The application object: creates and shows the main window.

#ifndef VLQIMGEDAPP_H
#define VLQIMGEDAPP_H

#include <wx/app.h>

class VLQimgedFrmApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;

private:
    void CentreMainWindow();
    // The end of the session, as signals tell it: closes the window.
    static void CloseOnSignal(int signal);

    // True from showing the main window until the window manager has
    // placed and activated it.
    bool m_awaitingPlacement = false;
};

wxDECLARE_APP(VLQimgedFrmApp);

#endif
