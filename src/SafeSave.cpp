#include "SafeSave.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AvifWriter.h"
#include "Flatten.h"
#include "Messages.h"
#include "WebpWriter.h"

namespace
{
using OwnWriter = bool (*)(const wxImage&, wxOutputStream&, const wxString& path);

struct SaveFormat
{
    const char* extension;
    wxBitmapType type;
    OwnWriter writer; // none: the toolkit's handler writes it
};

const SaveFormat saveFormats[] = {
    {"bmp", wxBITMAP_TYPE_BMP, nullptr},  {"png", wxBITMAP_TYPE_PNG, nullptr},
    {"jpg", wxBITMAP_TYPE_JPEG, nullptr}, {"tif", wxBITMAP_TYPE_TIFF, nullptr},
    {"gif", wxBITMAP_TYPE_GIF, nullptr},  {"pnm", wxBITMAP_TYPE_PNM, nullptr},
    {"pcx", wxBITMAP_TYPE_PCX, nullptr},  {"ico", wxBITMAP_TYPE_ICO, nullptr},
    {"cur", wxBITMAP_TYPE_CUR, nullptr},  {"ani", wxBITMAP_TYPE_ANI, nullptr},
    {"tga", wxBITMAP_TYPE_TGA, nullptr},  {"xpm", wxBITMAP_TYPE_XPM, nullptr},
    {"webp", webpSaveType, WriteWebp},    {"avif", avifSaveType, WriteAvif},
};

OwnWriter OwnWriterOf(wxBitmapType type)
{
    for (const SaveFormat& f : saveFormats)
        if (f.type == type)
            return f.writer;
    return nullptr;
}

void LogSaveFailure(const wxString& path)
{
    wxLogError("%s", Messages::Say(Messages::NotSaved, path));
}

// Where the bytes really go: saving through a symbolic link updates the file
// it points to, as writing to the link would, and creates that file when the
// link points to none yet. Links are followed one by one, as the kernel
// does, so that a dangling one still names its file; a loop of links names
// none (false, errno ELOOP).
bool ResolvedTarget(const std::string& target, std::string& path)
{
    path = target;
    for (int hops = 0; hops <= 40; ++hops) // the kernel's own limit
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == 40)
            break;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return true;
        const std::string link(buffer.data(), size_t(n));
        const std::string::size_type slash = path.rfind('/');
        path =
            link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// The process's file mode creation mask, read without umask(2), which can
// only read it by setting it: another thread of the window could create a
// file in between with no mask at all.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
        {
            char* end = nullptr;
            const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
            if (end != line.c_str() + 6 && mask <= 0777)
                return mode_t(mask);
        }
    return 022; // kernels before 4.7 do not say: the usual mask
}
} // namespace

wxBitmapType SaveTypeForPath(const wxString& path)
{
    const int dot = path.Find('.', true);
    if (dot == wxNOT_FOUND)
        return wxBITMAP_TYPE_INVALID;
    const wxString ext = path.Mid(dot + 1).Lower();
    for (const SaveFormat& f : saveFormats)
        if (ext == f.extension)
            return f.type;
    return wxBITMAP_TYPE_INVALID;
}

wxString WithFilterExtension(const wxString& path, const wxString& wildcard, int filterIndex)
{
    if (path.empty() || wxFileName(path).HasExt())
        return path;
    // "Description|pattern;pattern|Description|pattern..."
    const wxArrayString parts = wxSplit(wildcard, '|', '\0');
    const size_t patterns = size_t(filterIndex) * 2 + 1;
    if (filterIndex < 0 || patterns >= parts.size())
        return path;
    const wxString first = parts[patterns].BeforeFirst(';').Trim(false);
    if (!first.StartsWith("*.") || first.find_first_of("*?", 2) != wxString::npos)
        return path;
    return path + first.Mid(1);
}

namespace
{
// The format the path's extension selects, if the toolkit can write it; the
// user is told otherwise.
bool WritableFormat(const wxString& path, wxBitmapType& type)
{
    type = SaveTypeForPath(path);
    if (type == wxBITMAP_TYPE_INVALID)
    {
        // Read, but no web format: told so rather than that the name is
        // wrong.
        const wxString ext = wxFileName(path).GetExt().Lower();
        if (ext == "heic" || ext == "heif")
            wxLogError("%s", Messages::Say(Messages::ReadOnlyFormat, path, ext.Upper()));
        else
            wxLogError("%s", Messages::Say(Messages::NoFormatForExtension, path));
        return false;
    }
    if (OwnWriterOf(type))
        return true;
    wxImageHandler* handler = wxImage::FindHandler(type);
    if (!handler || type == wxBITMAP_TYPE_ANI)
    {
        const wxString name = handler ? handler->GetName() : path.AfterLast('.').Upper();
        wxLogError("%s", Messages::Say(Messages::ReadOnlyFormat, path, name));
        return false;
    }
    return true;
}

// The mask made part of the alpha: its pixels become fully transparent,
// whatever alpha they had, and the mask goes.
void MaskIntoAlpha(wxImage& image)
{
    if (!image.HasAlpha())
    {
        image.InitAlpha();
        return;
    }
    const unsigned char r = image.GetMaskRed(), g = image.GetMaskGreen(), b = image.GetMaskBlue();
    const unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < pixels; ++i, rgb += 3)
        if (rgb[0] == r && rgb[1] == g && rgb[2] == b)
            alpha[i] = 0;
    image.SetMask(false);
}

// The image as the format can hold it: GIF at most 256 colours (its encoder
// refuses more instead of reducing them), transparency on white where the
// format has none, and the kind of transparency the format keeps.
wxImage ForFormat(const wxImage& image, wxBitmapType type)
{
    wxImage toWrite;
    if (type == wxBITMAP_TYPE_GIF && image.CountColours(256) > 256)
    {
        // Into an empty image: the quantizer fills a destination that
        // already has pixels in place, and those would be the caller's.
        wxQuantize::Quantize(image, toWrite, 256, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE);
    }
    else if (!KeepsTransparency(type))
        toWrite = OnWhite(image);
    else if ((type == wxBITMAP_TYPE_TIFF || type == wxBITMAP_TYPE_TGA || OwnWriterOf(type)) &&
             image.HasMask())
    {
        // Their writers keep alpha but drop a mask (ours take alpha only).
        toWrite = image.Copy();
        MaskIntoAlpha(toWrite);
    }
    else if (type == wxBITMAP_TYPE_XPM && image.HasAlpha())
    {
        // Its writer keeps a mask but drops alpha.
        toWrite = image.Copy();
        toWrite.ConvertAlphaToMask();
    }
    else
        toWrite = image;
    return toWrite;
}

// Writes the image into fd, with the mode, and makes sure it reached the disk.
bool WriteInto(int fd, const wxImage& image, wxBitmapType type, mode_t mode, const wxString& path)
{
    wxFile file(fd); // owns and closes fd
    wxFileOutputStream out(file);
    const OwnWriter writer = OwnWriterOf(type);
    // The stream writes straight through to fd: once the writer returns,
    // fsync tells whether the bytes really reached the disk.
    return out.IsOk() && (writer ? writer(image, out, path) : image.SaveFile(out, type)) &&
           out.IsOk() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0 && file.Close();
}

// Moves the finished file to the target unless a file is there, whenever it
// appeared: the kernel checks and renames at once. A file system that cannot
// rename that way gets a hard link, which also fails on an existing name.
bool PlaceWithoutReplacing(const char* written, const char* target)
{
    if (::renameat2(AT_FDCWD, written, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(written, target) != 0)
        return false;
    ::unlink(written);
    return true;
}

// The temporaries being written now, by any thread. Creating one and placing
// it happen under the lock, so that a process ending at once finds every one.
struct Unfinished
{
    std::mutex lock;
    std::vector<std::string> paths;
};

Unfinished& UnfinishedSaves()
{
    // Never destroyed: a worker may still write while the process exits.
    static Unfinished* unfinished = new Unfinished;
    return *unfinished;
}

void Forget(const std::string& path)
{
    std::vector<std::string>& paths = UnfinishedSaves().paths;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}
} // namespace

void RemoveUnfinishedSaves()
{
    Unfinished& unfinished = UnfinishedSaves();
    // Kept locked: a save still at work must neither place its file nor
    // start another.
    unfinished.lock.lock();
    for (const std::string& path : unfinished.paths)
        ::unlink(path.c_str());
    unfinished.paths.clear();
}

// The toolkit's wxTempFileOutputStream also writes beside the target and
// renames over it, but it names the temporary after the target (a name near
// the length limit then fails), does not fsync, replaces a symbolic link with
// a file, drops the owner and group, and reads the umask by changing it for
// the whole process. Hence a routine of our own.
bool SaveImageSafely(const wxImage& image, const wxString& path, ExistingFile existing,
                     const std::function<bool()>& keepGoing)
{
    wxBitmapType type;
    if (!WritableFormat(path, type))
        return false;

    std::string target;
    struct stat st;
    bool replacing = false;
    // A file the user may not write stays as it is, as a plain write would
    // leave it: replacing it through the folder would go round its mode.
    if (!ResolvedTarget(path.utf8_string(), target) ||
        ((replacing = ::stat(target.c_str(), &st) == 0) && ::access(target.c_str(), W_OK) != 0 &&
         existing == ExistingFile::Replace))
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotReplace, path));
        LogSaveFailure(path);
        return false;
    }

    if (replacing && existing == ExistingFile::Keep)
    {
        wxLogError("%s", Messages::Say(Messages::OutputExists, path));
        return false;
    }

    // Beside the target, so that the rename cannot cross file systems, under
    // a short name: a target's name near the limit leaves no room for more.
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    std::string tmpl = dir + ".vlqimed-XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    int fd;
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        fd = ::mkstemp(tmp.data());
        if (fd >= 0)
            UnfinishedSaves().paths.push_back(tmp.data());
    }
    if (fd < 0)
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotWriteInFolder, path));
        LogSaveFailure(path);
        return false;
    }

    // A replaced file keeps its permission bits (set-id and sticky bits have
    // no business on a picture), and its owner and group where the user may
    // give them (root may; a user may keep a group he belongs to); a new one
    // gets what the user's umask gives any new file (mkstemp's 0600 would be
    // a surprise). Where even the group may not be kept, the file stays the
    // saving user's, as any file he creates: nothing is lost.
    const mode_t mode = replacing ? st.st_mode & 0777 : 0666 & ~CurrentUmask();
    if (replacing && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), st.st_gid);

    bool ok = WriteInto(fd, ForFormat(image, type), type, mode, path);
    std::unique_lock<std::mutex> hold(UnfinishedSaves().lock);
    Forget(tmp.data());
    // Stopped while the encoder worked: nothing is placed.
    if (ok && keepGoing && !keepGoing())
    {
        ::unlink(tmp.data());
        return false;
    }
    if (ok && existing == ExistingFile::Keep && !PlaceWithoutReplacing(tmp.data(), target.c_str()))
    {
        const int error = errno;
        if (error == EEXIST)
        {
            // Someone else's file, now in place: it stays, and so does
            // what the message says of it.
            ::unlink(tmp.data());
            hold.unlock();
            wxLogError("%s", Messages::Say(Messages::OutputExists, path));
            return false;
        }
        wxLogSysError(error, "%s", Messages::Say(Messages::CannotWriteInFolder, path));
        ok = false;
    }
    else if (ok && existing == ExistingFile::Replace && ::rename(tmp.data(), target.c_str()) != 0)
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotReplace, path));
        ok = false;
    }
    if (!ok)
    {
        ::unlink(tmp.data());
        hold.unlock();
        LogSaveFailure(path);
    }
    return ok;
}
