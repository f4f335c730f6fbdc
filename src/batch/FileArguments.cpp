/*
 * Turns each argument's bytes into an absolute path, keeping the arguments' order.
 */
#include "batch/FileArguments.h"

#include <wx/filename.h>
#include <wx/strconv.h>

std::vector<wxString> FileNamesFromArguments(const std::vector<std::string>& arguments)
{
    std::vector<wxString> files;
    for (const std::string& bytes : arguments)
    {
        const wxString converted(bytes.c_str(), *wxConvFileName);
        // Tested before MakeAbsolute, which would turn an empty name into the current folder.
        if (converted.empty())
            continue;
        wxFileName name(converted);
        name.MakeAbsolute();
        files.push_back(name.GetFullPath());
    }
    return files;
}
