// The program as a command: resizing pictures from a script, with no window
// and no display.

#ifndef BATCH_COMMANDLINE_H
#define BATCH_COMMANDLINE_H

#include <wx/string.h>

#include <vector>

#include "batch/Batch.h"

namespace CommandLine
{
// Exit statuses.
constexpr int allWritten = 0;
constexpr int someNotWritten = 1;
constexpr int usageError = 2;

// Whether the arguments ask for the command rather than the window: any
// option (an argument beginning with "-") before a "--".
bool WantsCommand(int argc, char** argv);

struct Parsed
{
    enum Action
    {
        Resize,
        Help,
        Version,
        Wrong, // error says why
    };
    Action action = Wrong;
    Batch::Settings settings;
    std::vector<wxString> files;
    wxString error;
};

// The arguments after the program's name. A usage error leaves action
// Wrong and the bilingual reason in error; the output folder is checked to
// be one.
Parsed Parse(const std::vector<wxString>& args);

// The program's name and version, one line.
wxString VersionText();

// Runs the command: initialises the toolkit without a display, does what
// the arguments ask and returns the exit status.
int Main(int argc, char** argv);
} // namespace CommandLine

#endif
