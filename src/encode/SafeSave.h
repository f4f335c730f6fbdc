// Saving the working image: the format follows the file name's extension,
// and an existing file is only replaced once the new one is completely
// written, so a failed save never destroys what was there.

#ifndef SAFESAVE_H
#define SAFESAVE_H

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The formats that encoders of the window's own write, not the toolkit's
// handlers, numbered past the toolkit's types.
constexpr wxBitmapType webpSaveType = wxBitmapType(wxBITMAP_TYPE_MAX + 1);
constexpr wxBitmapType avifSaveType = wxBitmapType(wxBITMAP_TYPE_MAX + 2);
static_assert(wxBITMAP_TYPE_MAX + 2 < wxBITMAP_TYPE_ANY, "within the toolkit's enumeration");

// The format that the lower-cased text after the last "." of the path
// selects; wxBITMAP_TYPE_INVALID when it selects none. Only one extension per
// format counts ("jpg", not "jpeg"; "heic", which is read, selects none).
wxBitmapType SaveTypeForPath(const wxString& path);

// The path with the first extension of filter number filterIndex of a file
// dialog's wildcard appended, when the name has no extension of its own
// (GTK's save dialog returns a typed name as typed).
wxString WithFilterExtension(const wxString& path, const wxString& wildcard, int filterIndex);

// What becomes of a file already where the image goes.
enum class ExistingFile
{
    Replace,
    Keep, // also one that appears while the image is being written
};

// Writes the image beside the target and renames it over the target once the
// write succeeded, keeping an existing target's permission bits. On failure
// the reason is in the log and the target is as it was. The image must hold
// pixels. When keepGoing, asked once the bytes are written, says no, the
// written file is removed and nothing is placed or logged.
bool SaveImageSafely(const wxImage& image, const wxString& path,
                     ExistingFile existing = ExistingFile::Replace,
                     const std::function<bool()>& keepGoing = {});

// Removes the files that saves in progress are writing, for a process about
// to end without waiting for them (an encoder cannot be interrupted). From
// then on no save of this process places or creates a file: the process
// must end.
void RemoveUnfinishedSaves();

// Whether a symbolic link owned by linkOwner, in a folder of folderMode
// owned by folderOwner, may be followed by user: in a sticky folder that
// everyone may write (/tmp), only the user's own links and the folder
// owner's are, as the kernel's protected-links rule has it. Another user's
// link there could send a save to any file of the user's.
bool MayFollowLink(uid_t user, uid_t linkOwner, mode_t folderMode, uid_t folderOwner);

// A folder that saved files go in, opened once by walking its path a name
// at a time under MayFollowLink's rule (follower's links are the user's
// own): every file placed through it lands in that folder, whatever its
// path names later. Null with refusedLink set to the link refused, or with
// errno set.
class SaveFolder
{
public:
    static std::shared_ptr<const SaveFolder> Open(const std::string& path, uid_t follower,
                                                  std::string& refusedLink);
    explicit SaveFolder(int fd) : m_fd(fd) {}
    ~SaveFolder();
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;
    int Fd() const { return m_fd; } // opened with O_PATH

private:
    int m_fd;
};

struct SaveRules
{
    ExistingFile existing = ExistingFile::Replace;
    // The window saves through a symbolic link into the file it names, where
    // MayFollowLink allows (elsewhere nothing is written); a batch replaces
    // the link itself and never writes outside its folder.
    bool followLinks = true;
    // Whose links count as the user's own for MayFollowLink: the process's
    // user; tests name another to see the rule at work as any user.
    uid_t follower = ::geteuid();
    // The folder the path's last name goes in, opened already (a batch's
    // output folder): the rest of the path is not looked at again. None:
    // the path is walked, once, when the save starts.
    std::shared_ptr<const SaveFolder> folder;
    // Asked with an existing file about to be replaced (the one a followed
    // link names), before anything is written: false leaves it and saves
    // nothing, with nothing logged.
    std::function<bool(dev_t device, ino_t inode)> mayReplace;
    // Asked with the path as given, just before placing the file: false
    // (the cause logged) leaves the target as it is.
    std::function<bool(const std::string& placed)> mayPlace;
    // As above: no, once the bytes are written, and nothing is placed or
    // logged.
    std::function<bool()> keepGoing;
    // The file already encoded from the image by one of the program's own
    // writers (WebP or AVIF, at its settings), in encodedType's format:
    // written as it is, instead of encoding the image again, when that is
    // the path's format; otherwise the image is encoded for the path.
    std::shared_ptr<const std::vector<unsigned char>> encoded;
    wxBitmapType encodedType = wxBITMAP_TYPE_INVALID;
};
bool SaveImageSafely(const wxImage& image, const wxString& path, const SaveRules& rules);

#endif
