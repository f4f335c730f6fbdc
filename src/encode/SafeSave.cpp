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
    Failed,  // errno says why
    Refused, // a link MayFollowLink refuses, named in refusedLink
};

// A descriptor closed with its holder.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The folder the bytes really go in, opened, and the name they take there:
// saving through a symbolic link updates the file it points to, as writing
// to the link would, and creates that file when the link points to none
// yet. The path is walked a name at a time, as the kernel walks it, each
// folder opened from the one before without following a link, so that
// nothing swapped in later redirects the save: every later step is taken
// from the folder opened here. Every link met, in the folders as at the end
// (there only when followLast), must pass the kernel's protected-links rule
// in the folder it lies in, whatever the system's setting: following by
// hand would otherwise go round it. A loop of links names nothing.
Resolved Walk(const std::string& given, bool followLast, uid_t follower, Descriptor& folder,
              std::string& name, std::string& refusedLink)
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
    const int openFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const bool absolute = !given.empty() && given[0] == '/';
    folder.Reset(::open(absolute ? "/" : ".", openFolder));
    if (folder.Get() < 0)
        return Resolved::Failed;
    std::string shown = absolute ? "" : "."; // the path walked, for a message
    split(given);
    name.clear();
    int hops = 0;
    while (!names.empty())
    {
        const std::string next = names.front();
        names.pop_front();
        const bool last = names.empty();
        if (next == "." || next == "..")
        {
            if (next == "..")
            {
                folder.Reset(::openat(folder.Get(), "..", openFolder));
                if (folder.Get() < 0)
                    return Resolved::Failed;
                shown += "/..";
            }
            if (last)
            {
                errno = EISDIR;
                return Resolved::Failed;
            }
            continue;
        }
        Descriptor entry(::openat(folder.Get(), next.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (entry.Get() < 0)
        {
            if (errno == ENOENT && last)
            {
                name = next; // a new file
                return Resolved::Target;
            }
            return Resolved::Failed;
        }
        if (::fstat(entry.Get(), &st) != 0)
            return Resolved::Failed;
        if (S_ISLNK(st.st_mode) && (followLast || !last))
        {
            struct stat in;
            if (++hops > 40) // the kernel's own limit
            {
                errno = ELOOP;
                return Resolved::Failed;
            }
            if (::fstat(folder.Get(), &in) != 0 ||
                !MayFollowLink(follower, st.st_uid, in.st_mode, in.st_uid))
            {
                refusedLink = shown + "/" + next;
                return Resolved::Refused;
            }
            // Read from the link opened above, not from its name again.
            std::vector<char> buffer(PATH_MAX + 1);
            const ssize_t n = ::readlinkat(entry.Get(), "", buffer.data(), buffer.size() - 1);
            if (n <= 0)
            {
                errno = n == 0 ? ENOENT : errno;
                return Resolved::Failed;
            }
            const std::string link(buffer.data(), size_t(n));
            if (link[0] == '/')
            {
                folder.Reset(::open("/", openFolder));
                if (folder.Get() < 0)
                    return Resolved::Failed;
                shown.clear();
            }
            split(link);
            continue;
        }
        if (last)
        {
            name = next;
            return Resolved::Target;
        }
        if (!S_ISDIR(st.st_mode))
        {
            errno = ENOTDIR;
            return Resolved::Failed;
        }
        folder.Reset(entry.Release());
        shown += "/" + next;
    }
    errno = EISDIR; // the root, or a link to a folder
    return Resolved::Failed;
}

// The folder's entry made durable: a rename or link reaches the disk with
// the folder, not with the file. Where this fails the file is in place all
// the same, and the user is told nothing that would say otherwise.
void SyncFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    struct Named
    {
        int folder; // open while the save that named it lasts
        std::string name;
        bool operator==(const Named& other) const
        {
            return folder == other.folder && name == other.name;
        }
    };
    std::mutex lock;
    std::vector<Named> paths;
};

Unfinished& UnfinishedSaves()
{
    // Never destroyed: a worker may still write while the process exits.
    static Unfinished* unfinished = new Unfinished;
    return *unfinished;
}

void Forget(int folder, const std::string& name)
{
    std::vector<Unfinished::Named>& paths = UnfinishedSaves().paths;
    paths.erase(std::remove(paths.begin(), paths.end(), Unfinished::Named{folder, name}),
                paths.end());
}

// The hidden name of a temporary: the prefix and six letters or digits,
// as Temporary below makes it.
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
void SweepAbandoned(int dir)
{
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* folder = ::fdopendir(listed);
    if (!folder)
    {
        ::close(listed);
        return;
    }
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
    // In dir, which stays open while this lasts.
    explicit Temporary(int dir) : m_dir(dir) {}
    ~Temporary()
    {
        if (!m_name.empty())
            ::unlinkat(m_dir, m_name.c_str(), 0);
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
            m_fd = ::openat(m_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                return true;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        SweepAbandoned(m_dir);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const std::string name = RandomName();
            m_fd = ::openat(m_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
            if (m_fd >= 0)
            {
                (void)::flock(m_fd, LOCK_EX | LOCK_NB);
                m_name = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
    int Fd() const { return m_fd; }
    // The hidden name in the folder; empty while unnamed.
    const std::string& Name() const { return m_name; }

    // At target unless a file is there, whenever it appeared: the kernel
    // checks and links or renames at once (EEXIST otherwise). A file system
    // that cannot rename that way gets a hard link, which also fails on an
    // existing name.
    bool PlaceWithoutReplacing(const std::string& target)
    {
        if (m_name.empty())
            return ::linkat(AT_FDCWD, Self().c_str(), m_dir, target.c_str(), AT_SYMLINK_FOLLOW) ==
                   0;
        if (::renameat2(m_dir, m_name.c_str(), m_dir, target.c_str(), RENAME_NOREPLACE) == 0)
        {
            m_name.clear();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (::linkat(m_dir, m_name.c_str(), m_dir, target.c_str(), 0) != 0)
            return false;
        return true; // the hidden name goes with this object
    }

    // At target, over whatever is there, in one step: an unnamed file gets
    // a hidden name first, which the rename then takes away.
    bool PlaceReplacing(const std::string& target)
    {
        if (m_name.empty() && !GiveName())
            return false;
        if (::renameat(m_dir, m_name.c_str(), m_dir, target.c_str()) != 0)
            return false;
        m_name.clear();
        return true;
    }

private:
    std::string Self() const { return "/proc/self/fd/" + std::to_string(m_fd); }

    static std::string RandomName()
    {
        static const char letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
        std::string name = temporaryPrefix;
        for (size_t i = 0; i < temporaryLetters; ++i)
            name += letters[pick(random)];
        return name;
    }

    bool GiveName()
    {
        (void)::flock(m_fd, LOCK_EX | LOCK_NB);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const std::string name = RandomName();
            if (::linkat(AT_FDCWD, Self().c_str(), m_dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                m_name = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int m_dir;
    std::string m_name;
    int m_fd = -1;
};
} // namespace

SaveFolder::~SaveFolder()
{
    ::close(m_fd);
}

std::shared_ptr<const SaveFolder> SaveFolder::Open(const std::string& path, uid_t follower,
                                                   std::string& refusedLink)
{
    // The folder itself, as the last name of the path: "." within it.
    Descriptor folder;
    std::string name;
    const Resolved resolved = Walk(path + "/.", true, follower, folder, name, refusedLink);
    // "." ends the walk in the folder itself: told as a folder, not a name.
    if (resolved == Resolved::Refused || (resolved == Resolved::Failed && errno != EISDIR))
        return nullptr;
    if (resolved == Resolved::Target)
    {
        errno = ENOTDIR;
        return nullptr;
    }
    return std::make_shared<SaveFolder>(folder.Release());
}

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
    for (const Unfinished::Named& path : unfinished.paths)
        ::unlinkat(path.folder, path.name.c_str(), 0);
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
    // Every step below is taken in this folder, opened once: a link put
    // anywhere on the path from now on changes nothing.
    std::shared_ptr<const SaveFolder> opened = rules.folder;
    std::string target; // the name in it
    if (opened)
        target = given.substr(given.rfind('/') + 1);
    else
    {
        Descriptor walked;
        std::string refusedLink;
        const Resolved resolved =
            Walk(given, rules.followLinks, rules.follower, walked, target, refusedLink);
        if (resolved == Resolved::Refused)
        {
            wxLogError("%s", Messages::Say(Messages::LinkNotFollowed,
                                           wxString(refusedLink.c_str(), *wxConvFileName)));
            LogSaveFailure(path);
            return false;
        }
        if (resolved == Resolved::Failed)
        {
            const int error = errno;
            wxLogSysError(error, "%s", Messages::Say(Messages::CannotWriteInFolder, path));
            LogSaveFailure(path);
            return false;
        }
        opened = std::make_shared<SaveFolder>(walked.Release());
    }
    const int dir = opened->Fd();

    // The name itself, a link not followed (the walk followed the ones it
    // may): a link is replaced as a name of the folder, whatever it names.
    // A file the user may not write stays as it is, as a plain write would
    // leave it: replacing it through the folder would go round its mode.
    struct stat st;
    const bool replacing = ::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link = replacing && S_ISLNK(st.st_mode);
    if (replacing && !link && existing == ExistingFile::Replace &&
        ::faccessat(dir, target.c_str(), W_OK, 0) != 0)
    {
        const int error = errno;
        wxLogSysError(error, "%s", Messages::Say(Messages::CannotReplace, path));
        LogSaveFailure(path);
        return false;
    }

    if (replacing && existing == ExistingFile::Keep)
    {
        wxLogError("%s", Messages::Say(Messages::OutputExists, path));
        return false;
    }
    // Asked before any work: the answer may be no.
    if (replacing && !link && rules.mayReplace && !rules.mayReplace(st.st_dev, st.st_ino))
        return false;

    Temporary written(dir);
    bool created;
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        created = written.Create();
        if (created && !written.Name().empty())
            UnfinishedSaves().paths.push_back({dir, written.Name()});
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
    if (ok && rules.mayPlace && !rules.mayPlace(given))
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        Forget(dir, written.Name());
        return false;
    }
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(UnfinishedSaves().lock);
        Forget(dir, written.Name());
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
        SyncFolder(dir);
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
