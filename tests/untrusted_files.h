// A small corpus of malformed picture files, made by the tests themselves,
// each of which once made a toolkit decoder crash, hang, swallow memory or
// merely fail.

#ifndef UNTRUSTED_FILES_H
#define UNTRUSTED_FILES_H

#include <wx/string.h>

#include <sys/types.h>
#include <vector>

struct UntrustedFile
{
    const char* name;
    const char* why;
};

const std::vector<UntrustedFile>& UntrustedFiles();
// Writes every file of the corpus into the folder.
void WriteUntrustedFiles(const wxString& folder);
// A child process of this one running the named program, or 0.
pid_t FindChildNamed(const char* name);

#endif
