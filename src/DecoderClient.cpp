#include "DecoderClient.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DecodeReply.h"
#include "DecoderLimits.h"

extern char** environ;

#ifndef VLQIMED_HELPER_RELDIR
#define VLQIMED_HELPER_RELDIR "../libexec/vlqimed"
#endif

namespace
{
// Reads exactly size bytes from fd, waiting no later than the deadline.
class DeadlineReader
{
public:
    DeadlineReader(int fd, std::chrono::steady_clock::time_point deadline)
        : m_fd(fd), m_deadline(deadline)
    {
    }

    bool operator()(void* buffer, size_t size)
    {
        char* p = static_cast<char*>(buffer);
        while (size > 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                timedOut = true;
                return false;
            }
            pollfd wait = {m_fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue; // the deadline check above decides
            const ssize_t n = ::read(m_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // the helper closed its end early
            p += n;
            size -= size_t(n);
        }
        return true;
    }

    bool timedOut = false;

private:
    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
};
// The pixels of the helper's PNM copy: exactly the header the toolkit
// writes for a picture of the announced size, then the RGB bytes, nothing
// more. Anything else is refused.
class PnmPixels
{
public:
    explicit PnmPixels(const wxString& path) : m_path(path) {}

    bool operator()(void* buffer, size_t size)
    {
        const int fd = ::open(m_path.utf8_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        // "P6\n<width> <height>\n255\n": the header's length tells the size.
        char header[64] = {};
        const ssize_t got = ok ? ::pread(fd, header, sizeof header - 1, 0) : -1;
        int width = 0, height = 0, consumed = 0;
        // The single newline after 255 by hand: a "\n" in the format would
        // also swallow first pixel bytes that happen to be white space.
        ok = ok && got > 0 &&
             std::sscanf(header, "P6\n%d %d\n255%n", &width, &height, &consumed) == 2 &&
             consumed > 0 && header[consumed++] == '\n' && width > 0 && height > 0 &&
             size_t(width) * size_t(height) * 3 == size &&
             st.st_size == off_t(consumed) + off_t(size);
        char* p = static_cast<char*>(buffer);
        off_t at = consumed;
        while (ok && size > 0)
        {
            const ssize_t n = ::pread(fd, p, size, at);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
            {
                p += n;
                at += n;
                size -= size_t(n);
            }
        }
        ::close(fd);
        return ok;
    }

private:
    wxString m_path;
};
} // namespace

wxString DecoderHelperPath()
{
    const wxString here = wxPathOnly(wxStandardPaths::Get().GetExecutablePath());
    const wxString beside = here + "/vlqimed-decoder";
    if (wxFileName::IsFileExecutable(beside))
        return beside;
    wxFileName installed(here + "/" VLQIMED_HELPER_RELDIR "/vlqimed-decoder");
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return installed.GetFullPath();
}

bool DecodeInHelper(const wxString& picture, const wxString& previewBase, wxImage& image,
                    wxString& previewFile, int timeout)
{
    const wxString helper = DecoderHelperPath();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        wxLogSysError(L"Cannot start the picture decoder - Impossibile avviare il decodificatore");
        return false;
    }
    // A full-sized picture is tens of megabytes: a larger pipe moves it in
    // far fewer round trips between the two processes.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    const wxScopedCharBuffer helperArg = helper.utf8_str();
    const wxScopedCharBuffer pictureArg = picture.utf8_str();
    const wxScopedCharBuffer baseArg = previewBase.utf8_str();
    char* const argv[] = {const_cast<char*>(helperArg.data()), const_cast<char*>(pictureArg.data()),
                          const_cast<char*>(baseArg.data()), nullptr};
    pid_t pid;
    // Never through a shell: the file's name is one argument, whatever it holds.
    const int spawned = ::posix_spawn(&pid, helperArg.data(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0)
    {
        ::close(fds[0]);
        wxLogError(L"Cannot start the picture decoder \"%s\" (%s) - Impossibile avviare il "
                   L"decodificatore \"%s\" (%s)",
                   helper, std::strerror(spawned), helper, std::strerror(spawned));
        return false;
    }

    DeadlineReader reader(fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(timeout));
    PnmPixels copyPixels(previewBase + ".pnm");
    DecodeReply::Reply reply;
    wxString why;
    const bool complete = DecodeReply::Read(std::ref(reader), std::ref(copyPixels), reply, why);
    ::close(fds[0]);
    if (!complete)
        ::kill(pid, SIGKILL); // hung, or sent something it should not have
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    if (!complete)
    {
        if (reader.timedOut)
            wxLogError(L"Reading \"%s\" took longer than %d seconds and was stopped - La lettura "
                       L"di \"%s\" ha superato i %d secondi ed è stata interrotta",
                       picture, timeout, picture, timeout);
        else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
            wxLogError(L"Reading \"%s\" took too long and was stopped - La lettura di \"%s\" "
                       L"ha richiesto troppo tempo ed è stata interrotta",
                       picture, picture);
        else if (WIFSIGNALED(status))
            wxLogError(L"The decoder failed on \"%s\" (%s): the file is damaged or too large - "
                       L"Il decodificatore non è riuscito a leggere \"%s\" (%s): il file è "
                       L"danneggiato o troppo grande",
                       picture, strsignal(WTERMSIG(status)), picture, strsignal(WTERMSIG(status)));
        else
            wxLogError(L"The decoder sent %s for \"%s\" - Il decodificatore ha restituito una "
                       L"risposta non valida per \"%s\"",
                       why, picture, picture);
        return false;
    }

    // The toolkit's own words from inside the helper, as it would have said
    // them here: errors when nothing came of it, warnings beside a picture
    // (a damaged JPEG still shows what could be read of it).
    wxStringTokenizer lines(reply.messages, "\n");
    while (lines.HasMoreTokens())
    {
        const wxString line = lines.GetNextToken();
        if (reply.decoded)
            wxLogWarning("%s", line);
        else
            wxLogError("%s", line);
    }
    if (!reply.decoded)
        return false;
    image = reply.image;
    previewFile = previewBase + "." + DecodeReply::PreviewExtension(reply.preview);
    return true;
}
