// Where each picture of a batch goes, and which files a batch must never
// write: the rules that need no picture, only names and the file system.

#ifndef BATCH_OUTPUTNAMES_H
#define BATCH_OUTPUTNAMES_H

#include <wx/string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "batch/Batch.h"

namespace Batch
{
// The extension the result is written with, lower case and without its
// dot. Same follows the input's own extension where the program writes
// that format, and gives JPEG for everything else (GIF, TIFF, HEIC, ...).
wxString OutputExtension(Format format, const wxString& input);

// folder/<the input's name without its last extension>.<extension>
wxString OutputPath(const wxString& folder, const wxString& input, Format format);

struct PlannedOutput
{
    wxString path;
    // The input that goes to the same path before this one, whose result
    // wins; -1 when there is none.
    long earlier = -1;
};
std::vector<PlannedOutput> PlanOutputs(const wxString& folder, const std::vector<wxString>& inputs,
                                       Format format);

// The files given, as the file system knows them (device and inode): the
// same file under another name, through a symbolic or a hard link, is one
// of them.
class InputFiles
{
public:
    explicit InputFiles(const std::vector<wxString>& inputs);
    // Whether path, followed through links, is one of the inputs now.
    bool Holds(const wxString& path) const;
    // The same, of a name as the file system spells it.
    bool HoldsFileNamed(const std::string& bytes) const;

private:
    std::set<std::pair<dev_t, ino_t>> m_ids;
};
} // namespace Batch

#endif
