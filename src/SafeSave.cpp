#include "SafeSave.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Flatten.h"
#include "Messages.h"

namespace
{
struct SaveFormat
{
    const char* extension;
    wxBitmapType type;
};

const SaveFormat saveFormats[] = {
    {"bmp", wxBITMAP_TYPE_BMP},  {"png", wxBITMAP_TYPE_PNG}, {"jpg", wxBITMAP_TYPE_JPEG},
    {"tif", wxBITMAP_TYPE_TIFF}, {"gif", wxBITMAP_TYPE_GIF}, {"pnm", wxBITMAP_TYPE_PNM},
    {"pcx", wxBITMAP_TYPE_PCX},  {"ico", wxBITMAP_TYPE_ICO}, {"cur", wxBITMAP_TYPE_CUR},
    {"ani", wxBITMAP_TYPE_ANI},  {"tga", wxBITMAP_TYPE_TGA}, {"xpm", wxBITMAP_TYPE_XPM},
};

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

bool SaveImageSafely(const wxImage& image, const wxString& path)
{
    const wxBitmapType type = SaveTypeForPath(path);
    if (type == wxBITMAP_TYPE_INVALID)
    {
        wxLogError("%s", Messages::Say(Messages::NoFormatForExtension, path));
        return false;
    }
    wxImageHandler* handler = wxImage::FindHandler(type);
    if (!handler || type == wxBITMAP_TYPE_ANI)
    {
        const wxString name = handler ? handler->GetName() : wxString("this");
        wxLogError("%s", Messages::Say(Messages::ReadOnlyFormat, path, name));
        return false;
    }

    std::string target;
    if (!ResolvedTarget(path.utf8_string(), target))
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotReplace, path));
        LogSaveFailure(path);
        return false;
    }
    // A file the user may not write stays as it is, as a plain write would
    // leave it: replacing it through the folder would go round its mode.
    struct stat st;
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    if (replacing && ::access(target.c_str(), W_OK) != 0)
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotReplace, path));
        LogSaveFailure(path);
        return false;
    }
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    // Short, whatever the target's name: a name near the file system's
    // limit leaves no room for more characters.
    std::string tmpl = dir + ".vlqimed-XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');

    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotWriteInFolder, path));
        LogSaveFailure(path);
        return false;
    }

    // A replaced file keeps its permission bits, and its owner and group
    // where the user may give them (root may; a user may keep a group he
    // belongs to); a new one gets what the user's umask gives any new file
    // (mkstemp's 0600 would be a surprise).
    // Permission bits only: set-id and sticky bits have no business on a
    // picture.
    const mode_t mode = replacing ? st.st_mode & 0777 : 0666 & ~CurrentUmask();
    // Where even the group may not be kept (EPERM), the file stays the
    // saving user's, as any file he creates: nothing is lost.
    if (replacing && ::fchown(fd, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd, uid_t(-1), st.st_gid) != 0)
        errno = 0;

    // GIF holds at most 256 colours, and its encoder refuses anything more
    // colourful instead of reducing it.
    // The reduced copy starts empty: the quantizer fills a destination that
    // already has pixels in place, and those would be the caller's.
    wxImage toWrite;
    if (type == wxBITMAP_TYPE_GIF && image.CountColours(256) > 256)
        wxQuantize::Quantize(image, toWrite, 256, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE);
    else if (!KeepsTransparency(type))
        toWrite = OnWhite(image);
    else if ((type == wxBITMAP_TYPE_TIFF || type == wxBITMAP_TYPE_TGA) && image.HasMask() &&
             !image.HasAlpha())
    {
        // Their writers keep alpha but drop a mask.
        toWrite = image.Copy();
        toWrite.InitAlpha();
    }
    else if (type == wxBITMAP_TYPE_XPM && image.HasAlpha())
    {
        // Its writer keeps a mask but drops alpha.
        toWrite = image.Copy();
        toWrite.ConvertAlphaToMask();
    }
    else
        toWrite = image;

    bool ok;
    {
        wxFile file(fd); // owns and closes fd
        wxFileOutputStream out(file);
        // The stream writes straight through to fd: once SaveFile returns,
        // fsync tells whether the bytes really reached the disk.
        ok = out.IsOk() && toWrite.SaveFile(out, type) && out.IsOk();
        ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0 && file.Close();
    }
    if (ok && ::rename(tmp.data(), target.c_str()) != 0)
    {
        wxLogSysError(errno, "%s", Messages::Say(Messages::CannotReplace, path));
        ok = false;
    }
    if (!ok)
    {
        ::unlink(tmp.data());
        LogSaveFailure(path);
    }
    return ok;
}
