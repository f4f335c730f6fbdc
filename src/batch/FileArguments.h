// The files named on the command line, as the program's file names.

#ifndef FILEARGUMENTS_H
#define FILEARGUMENTS_H

#include <wx/string.h>

#include <string>
#include <vector>

// Each argument's bytes through the file-name conversion, made absolute
// against the current folder; empty arguments are left out. Once the GTK
// toolkit has started, that conversion keeps the bytes of a name that is
// not valid UTF-8, and the file functions turn them back, so every such
// name still opens.
std::vector<wxString> FileNamesFromArguments(const std::vector<std::string>& arguments);

#endif
