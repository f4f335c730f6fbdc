// The window tests' runner: the toolkit starts as in the program, and the
// tests run from inside its main event loop. Any toolkit assertion fails the
// test that caused it instead of opening a dialog nobody can answer.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>

#include "encode/FormatSizes.h"

namespace
{
class TestApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Tests create and destroy many frames; the loop must outlive them.
        SetExitOnFrameDelete(false);
        return true;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func << ": " << cond << " " << msg;
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "cannot start the toolkit: is there an X display?\n");
        return 2;
    }
    wxSetAssertHandler(FailOnAssert);
    // Outside a test's own capture, messages go to stderr, never to a dialog.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    int result = 1;
    wxTheApp->CallAfter(
        [&]
        {
            result = RUN_ALL_TESTS();
            wxTheApp->ExitMainLoop();
        });
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    // The encodes that the last windows set aside end on their own: waited
    // for, up to five minutes, so that the leak check at exit sees a whole
    // process.
    for (int waited = 0; waited < 3000 && FormatSizes::EncodersAlive() > 0; ++waited)
        wxMilliSleep(100);
    wxEntryCleanup();
    // As the program does: an encode that still runs must not see the
    // libraries' static destructors.
    if (FormatSizes::EncodersAlive() > 0)
    {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
