#include "encode/SafeSave.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/quantize.h>
#include <wx/thread.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "encode/AvifWriter.h"
#include "encode/Flatten.h"
#include "text/Messages.h"
#include "encode/WebpWriter.h"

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

enum class Resolved
{
    Target,
    Loop,    // or another failure: errno says which
    Refused, // a link MayFollowLink refuses, named in refusedLink
};

// Where the bytes really go, as an absolute path without links: saving
// through a symbolic link updates the file it points to, as writing to the
// link would, and creates that file when the link points to none yet. The
// path is walked a name at a time, as the kernel walks it, so that a
// dangling link still names its file, and every link met, in the folders as
// at the end, must pass the kernel's protected-links rule in the folder it
// lies in, whatever the system's setting: following by hand would otherwise
// go round it. A loop of links names nothing.
Resolved ResolvedTarget(const std::string& given, std::string& path, std::string& refusedLink)
{
    std::deque<std::string> names;
    auto split = [&names](const std::string& text)
    {
        std::deque<std::string> parts;
        for (std::string::size_type begin = 0; begin <= text.size();)
        {
            std::string::size_type end = text.find('/', begin);
            if (end == std::string::npos)
                end = text.size();
            if (end > begin)
                parts.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        names.insert(names.begin(), parts.begin(), parts.end());
    };
    path.clear(); // the root
    if (given.empty() || given[0] != '/')
    {
        std::vector<char> cwd(PATH_MAX + 1);
        if (!::getcwd(cwd.data(), cwd.size()))
            return Resolved::Loop; // errno says why
        path = cwd.data();
        if (path == "/")
            path.clear();
    }
    split(given);
    const uid_t user = ::geteuid();
    int hops = 0;
    while (!names.empty())
    {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..")
        {
            path.erase(std::min(path.size(), path.rfind('/')));
            continue;
        }
        const std::string next = path + "/" + name;
        struct stat st, folder;
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            path = next;
            continue;
        }
        if (++hops > 40) // the kernel's own limit
        {
            errno = ELOOP;
            return Resolved::Loop;
        }
        if (::stat(path.empty() ? "/" : path.c_str(), &folder) != 0 ||
            !MayFollowLink(user, st.st_uid, folder.st_mode, folder.st_uid))
        {
            refusedLink = next;
            return Resolved::Refused;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(next.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
        {
            path = next;
            continue;
        }
        const std::string link(buffer.data(), size_t(n));
        if (link[0] == '/')
            path.clear();
        split(link);
    }
    if (path.empty())
        path = "/";
    return Resolved::Target;
}

// The folder's entry made durable: a rename or link reaches the disk with
// the folder, not with the file. Where this fails the file is in place all
// the same, and the user is told nothing that would say otherwise.
void SyncFolder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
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

bool MayFollowLink(uid_t user, uid_t linkOwner, mode_t folderMode, uid_t folderOwner)
{
    const mode_t shared = S_ISVTX | S_IWOTH;
    return linkOwner == user || (folderMode & shared) != shared || linkOwner == folderOwner;
}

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

// While the image is written: the toolkit's stream tells of every write
// that fails, in English, once per buffer (thousands on a full disk). Those
// are held back and the first one's system error kept, to be told once, in
// the program's words; every other message goes on as it came.
class WriteErrors : public wxLog
{
public:
    WriteErrors()
        : m_main(wxThread::IsMain()),
          m_previous(m_main ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this))
    {
    }
    ~WriteErrors() override
    {
        if (m_main)
            wxLog::SetActiveTarget(m_previous);
        else
            wxLog::SetThreadActiveTarget(m_previous);
    }
    WriteErrors(const WriteErrors&) = delete;
    WriteErrors& operator=(const WriteErrors&) = delete;

    int First() const { return m_first; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        wxUIntPtr code = 0;
        if (level <= wxLOG_Error && info.GetNumValue(wxLOG_KEY_SYS_ERROR_CODE, &code))
        {
            if (m_first == 0)
                m_first = code ? int(code) : EIO;
            return;
        }
        if (m_previous)
            m_previous->LogRecord(level, msg, info);
    }

private:
    bool m_main;
    wxLog* m_previous;
    int m_first = 0;
};

// Writes the image into fd, with the mode, and makes sure it reached the disk.
bool WriteInto(int fd, const wxImage& image, wxBitmapType type, mode_t mode, const wxString& path,
               const std::vector<unsigned char>* encoded)
{
    int error = 0;
    bool ok;
    {
        WriteErrors held;
        wxFile file(fd); // the caller's still: placing the file may need it
        wxFileOutputStream out(file);
        const OwnWriter writer = OwnWriterOf(type);
        // The stream writes straight through to fd: once the writer returns,
        // fsync tells whether the bytes really reached the disk.
        if (encoded)
            ok = out.IsOk() &&
                 out.Write(encoded->data(), encoded->size()).LastWrite() == encoded->size();
        else
            ok = out.IsOk() && (writer ? writer(image, out, path) : image.SaveFile(out, type)) &&
                 out.IsOk();
        if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        {
            error = errno;
            ok = false;
        }
        file.Detach();
        if (error == 0)
            error = held.First();
    }
    if (!ok && error != 0)
        wxLogSysError(error, "%s", Messages::Say(Messages::CannotWriteFile, path));
    return ok;
}

// The named temporaries being written now, by any thread (an unnamed one
// needs no removing). Creating one and placing it happen under the lock, so
// that a process ending at once finds every one.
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

// The hidden name of a temporary: the prefix and six letters or digits,
// as mkstemp and GiveName below make it.
const char temporaryPrefix[] = ".vlqimed-";
constexpr size_t temporaryLetters = 6;

bool IsTemporaryName(const char* name)
{
    const size_t prefix = sizeof temporaryPrefix - 1;
    if (std::strncmp(name, temporaryPrefix, prefix) != 0 ||
        std::strlen(name) != prefix + temporaryLetters)
        return false;
    for (size_t i = prefix; i < prefix + temporaryLetters; ++i)
    {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// How long a hidden temporary must have lain untouched before it counts as
// left behind: the lock below tells a save at work, and this only covers
// the moment between its creation and its lock.
constexpr time_t abandonedAfterSeconds = 60;

// The hidden temporaries that saves killed midway left in dir (a file
// system without unnamed files): this user's own regular files of the
// program's own name pattern, untouched for a while, on which no save holds
// its lock. Nothing else there is ever touched.
void SweepAbandoned(const std::string& dir)
{
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return;
    const int dirFd = ::dirfd(folder);
    const uid_t user = ::geteuid();
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(folder))
    {
        if (!IsTemporaryName(entry->d_name))
            continue;
        struct stat named, opened;
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != user || named.st_nlink != 1 ||
            now - named.st_mtime < abandonedAfterSeconds)
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(folder);
}

// The file being written, beside the target so that placing it cannot
// cross file systems. Unnamed where the file system allows: until it is
// placed it has no name, so that even a program killed mid-write leaves
// nothing behind. Elsewhere (vfat, exFAT) under a short hidden name (a
// target's name near the limit leaves no room for more), removed on
// failure, locked while it is written so that a later save's sweep leaves
// it, and swept by a later save to that folder when a killed one left it.
class Temporary
{
public:
    explicit Temporary(std::string dir) : m_dir(std::move(dir)) {}
    ~Temporary()
    {
        if (!m_name.empty())
            ::unlink(m_name.c_str());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // False with errno set.
    bool Create()
    {
        // An unnamed file is named through its entry there.
        static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
        if (procThere)
        {
            m_fd = ::open(m_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                return true;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        SweepAbandoned(m_dir);
        std::string tmpl = m_dir + temporaryPrefix + std::string(temporaryLetters, 'X');
        m_fd = ::mkstemp(&tmpl[0]);
        if (m_fd < 0)
            return false;
        (void)::flock(m_fd, LOCK_EX | LOCK_NB);
        m_name = tmpl;
        return true;
    }
    int Fd() const { return m_fd; }
    const std::string& Name() const { return m_name; }
    const std::string& Folder() const { return m_dir; }

    // At target unless a file is there, whenever it appeared: the kernel
    // checks and links or renames at once (EEXIST otherwise). A file system
    // that cannot rename that way gets a hard link, which also fails on an
    // existing name.
    bool PlaceWithoutReplacing(const std::string& target)
    {
        if (m_name.empty())
            return ::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, target.c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
        if (::renameat2(AT_FDCWD, m_name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        {
            m_name.clear();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (::link(m_name.c_str(), target.c_str()) != 0)
            return false;
        return true; // the hidden name goes with this object
    }

    // At target, over whatever is there, in one step: an unnamed file gets
    // a hidden name first, which the rename then takes away.
    bool PlaceReplacing(const std::string& target)
    {
        if (m_name.empty() && !GiveName())
            return false;
        if (::rename(m_name.c_str(), target.c_str()) != 0)
            return false;
        m_name.clear();
        return true;
    }

private:
    std::string Self() const { return "/proc/self/fd/" + std::to_string(m_fd); }

    bool GiveName()
    {
        static const char letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
        (void)::flock(m_fd, LOCK_EX | LOCK_NB);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            std::string name = m_dir + temporaryPrefix;
            for (size_t i = 0; i < temporaryLetters; ++i)
                name += letters[pick(random)];
            if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                m_name = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    std::string m_dir, m_name;
    int m_fd = -1;
};
} // namespace

// The toolkit's wxTempFileOutputStream also writes beside the target and
// renames over it, but it names the temporary after the target (a name near
// the length limit then fails), does not fsync, replaces a symbolic link with
// a file, drops the owner and group, and reads the umask by changing it for
// the whole process. Hence a routine of our own.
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

bool SaveImageSafely(const wxImage& image, const wxString& path, ExistingFile existing,
                     const std::function<bool()>& keepGoing)
{
    SaveRules rules;
    rules.existing = existing;
    rules.keepGoing = keepGoing;
    return SaveImageSafely(image, path, rules);
}

bool SaveImageSafely(const wxImage& image, const wxString& path, const SaveRules& rules)
{
    const ExistingFile existing = rules.existing;
    wxBitmapType type;
    if (!WritableFormat(path, type))
        return false;

    // The bytes of the name as the file system knows it: the names the user
    // gave or picked, in the locale's encoding, byte for byte.
    const std::string given(path.fn_str());
    std::string target;
    struct stat st;
    bool replacing = false, link = false;
    if (rules.followLinks)
    {
        // A file the user may not write stays as it is, as a plain write
        // would leave it: replacing it through the folder would go round
        // its mode.
        std::string refusedLink;
        const Resolved resolved = ResolvedTarget(given, target, refusedLink);
        if (resolved == Resolved::Refused)
        {
            wxLogError("%s", Messages::Say(Messages::LinkNotFollowed,
                                           wxString(refusedLink.c_str(), *wxConvFileName)));
            LogSaveFailure(path);
            return false;
        }
        if (resolved == Resolved::Loop ||
            ((replacing = ::stat(target.c_str(), &st) == 0) &&
             ::access(target.c_str(), W_OK) != 0 && existing == ExistingFile::Replace))
        {
            const int error = errno;
            wxLogSysError(error, "%s", Messages::Say(Messages::CannotReplace, path));
            LogSaveFailure(path);
            return false;
        }
    }
    else
    {
        // A link is replaced as a name of the folder, whatever it names; a
        // file the user may not write stays, as above.
        target = given;
        replacing = ::lstat(target.c_str(), &st) == 0;
        link = replacing && S_ISLNK(st.st_mode);
        if (replacing && !link && existing == ExistingFile::Replace &&
            ::access(target.c_str(), W_OK) != 0)
        {
            const int error = errno;
            wxLogSysError(error, "%s", Messages::Say(Messages::CannotReplace, path));
            LogSaveFailure(path);
            return false;
        }
    }

    if (replacing && existing == ExistingFile::Keep)
    {
        wxLogError("%s", Messages::Say(Messages::OutputExists, path));
        return false;
    }
    // Asked before any work: the answer may be no.
    if (replacing && !link && rules.mayReplace && !rules.mayReplace(st.st_dev, st.st_ino))
        return false;

    const std::string::size_type slash = target.rfind('/');
    Temporary written(slash == std::string::npos ? "./" : target.substr(0, slash + 1));
    bool created;
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        created = written.Create();
        if (created && !written.Name().empty())
            UnfinishedSaves().paths.push_back(written.Name());
    }
    if (!created)
    {
        const int error = errno;
        wxLogSysError(error, "%s", Messages::Say(Messages::CannotWriteInFolder, path));
        LogSaveFailure(path);
        return false;
    }
    const int fd = written.Fd();

    // A replaced file keeps its permission bits (set-id and sticky bits have
    // no business on a picture), and its owner and group where the user may
    // give them (root may; a user may keep a group he belongs to); a new one,
    // or one in place of a link, gets what the user's umask gives any new
    // file (mkstemp's 0600 would be a surprise). Where even the group may
    // not be kept, the file stays the saving user's, as any file he creates:
    // nothing is lost.
    const bool keepsOwner = replacing && !link;
    const mode_t mode = keepsOwner ? st.st_mode & 0777 : 0666 & ~CurrentUmask();
    if (keepsOwner && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), st.st_gid);

    // Bytes encoded already are only for the program's own formats, and
    // only a file of the path's own format may take the path's name.
    const std::vector<unsigned char>* encoded =
        OwnWriterOf(type) && rules.encoded && rules.encodedType == type ? rules.encoded.get()
                                                                        : nullptr;
    bool ok = encoded ? WriteInto(fd, image, type, mode, path, encoded)
                      : WriteInto(fd, ForFormat(image, type), type, mode, path, nullptr);
    if (ok && rules.mayPlace && !rules.mayPlace(target))
        return false;
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        Forget(written.Name());
        // Stopped while the encoder worked: nothing is placed.
        if (ok && rules.keepGoing && !rules.keepGoing())
            return false;
        if (ok && !(existing == ExistingFile::Keep ? written.PlaceWithoutReplacing(target)
                                                   : written.PlaceReplacing(target)))
        {
            error = errno;
            ok = false;
        }
    }
    if (ok)
        SyncFolder(written.Folder());
    if (error == EEXIST && existing == ExistingFile::Keep)
    {
        // Someone else's file, now in place: it stays, and so does what
        // the message says of it.
        wxLogError("%s", Messages::Say(Messages::OutputExists, path));
        return false;
    }
    if (error != 0)
        wxLogSysError(error, "%s",
                      Messages::Say(existing == ExistingFile::Keep ? Messages::CannotWriteInFolder
                                                                   : Messages::CannotReplace,
                                    path));
    if (!ok)
        LogSaveFailure(path);
    return ok;
}
