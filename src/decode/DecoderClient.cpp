#include "decode/DecoderClient.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decode/DeadlineReader.h"
#include "decode/DecodeReply.h"
#include "decode/DecodeRequest.h"
#include "decode/DecoderLimits.h"
#include "text/Messages.h"
#include "scale/PixelMemory.h"

extern char** environ;

#ifndef VLQIMED_HELPER_RELDIR
#define VLQIMED_HELPER_RELDIR "../libexec/vlqimed"
#endif

namespace
{
// Children whose bounded wait ran out: a process stuck in the kernel dies
// from SIGKILL only once it leaves it. Reaped whenever a wait comes next.
std::mutex lateLock;
std::vector<pid_t> late;

// Waits at most bound for the child pid to end, as WaitBounded does, but
// leaves a child still there to the caller.
bool WaitWithin(pid_t pid, std::chrono::milliseconds bound, int& status)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
        {
            status = 0; // not our child any more: nothing to reap
            return true;
        }
        if (done == 0 && std::chrono::steady_clock::now() >= giveUp)
            return false;
        if (done == 0)
            ::usleep(2000);
    }
}

// Reaps the helper. Once its reply is complete it has nothing left to do
// but exit; one that lingers past a short grace is killed rather than
// waited for without end, and one that does not die at once is left to be
// reaped later.
int Reap(pid_t pid, bool kill)
{
    ReapLateChildren();
    int status = 0;
    if (!kill && WaitWithin(pid, std::chrono::seconds(2), status))
        return status;
    ::kill(pid, SIGKILL);
    if (WaitBounded(pid, std::chrono::seconds(1), status))
        return status;
    return SIGKILL; // as the status of a process it killed
}
} // namespace

bool WaitBounded(pid_t pid, std::chrono::milliseconds bound, int& status)
{
    if (WaitWithin(pid, bound, status))
        return true;
    std::lock_guard<std::mutex> hold(lateLock);
    late.push_back(pid);
    return false;
}

size_t ReapLateChildren()
{
    std::lock_guard<std::mutex> hold(lateLock);
    late.erase(std::remove_if(late.begin(), late.end(),
                              [](pid_t pid)
                              {
                                  int status;
                                  pid_t done;
                                  do
                                      done = ::waitpid(pid, &status, WNOHANG);
                                  while (done < 0 && errno == EINTR);
                                  return done != 0;
                              }),
               late.end());
    return late.size();
}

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

DecodingHelper::~DecodingHelper()
{
    Stop(m_spare);
    ReapLateChildren();
}

void DecodingHelper::Stop(Process& process)
{
    if (process.pid <= 0)
        return;
    // A helper stopped here holds no job: it is ended at once rather than
    // waited for, so that a spare still loading its libraries never holds
    // up the window's close.
    ::close(process.request);
    ::close(process.reply);
    Reap(process.pid, true);
    process = Process();
}

bool DecodingHelper::Start(Process& process, wxString& why)
{
    const wxString helper = DecoderHelperPath();
    // The request goes over a socket so that a helper that died cannot
    // take the window down with SIGPIPE when it is written to; a socket of
    // packets, so that a request arrives whole with its descriptor.
    int reply[2], request[2];
    if (::pipe2(reply, O_CLOEXEC) != 0)
    {
        why = std::strerror(errno);
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, request) != 0)
    {
        why = std::strerror(errno);
        ::close(reply[0]);
        ::close(reply[1]);
        return false;
    }
    // A full-sized picture is tens of megabytes: a larger pipe moves it in
    // far fewer round trips between the two processes.
    ::fcntl(reply[0], F_SETPIPE_SZ, 1 << 20);

    // The helper holds its socket and its pipe and nothing else of this
    // process: no log file, no connection to the display or the session.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, reply[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, request[1], STDIN_FILENO);
#if !defined(__SANITIZE_ADDRESS__)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#endif
    // (A sanitizer build keeps standard error: its reports are the point.)
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const wxScopedCharBuffer helperArg = helper.fn_str();
    char wait[] = "--wait";
    // Its parent as it should see it (helpers are started from the
    // window's main thread, whose end the helper's death follows): one started as this process dies
    // must not wait on.
    std::string parent = std::to_string(::getpid());
    char* const argv[] = {const_cast<char*>(helperArg.data()), wait, &parent[0], nullptr};
    // An environment of its own: the display, the session bus and the home
    // folder are no business of the decoders'. Only their malloc's setting:
    // it allocates the picture, and huge pages spare tens of thousands of
    // page faults on a large photo.
    std::vector<char*> env;
    std::string tunables = "GLIBC_TUNABLES=" + HugePageTunables(std::getenv("GLIBC_TUNABLES"));
    env.push_back(&tunables[0]);
#if defined(__SANITIZE_ADDRESS__)
    for (char** e = environ; *e; ++e)
        for (const char* kept : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
            if (std::strncmp(*e, kept, std::strlen(kept)) == 0)
                env.push_back(*e);
#endif
    env.push_back(nullptr);
    pid_t pid;
    // Never through a shell; the picture travels later, as a descriptor.
    // The signals the command line ignores while it writes are the
    // helper's own as any program's: a helper whose reader is gone ends.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        ::posix_spawn(&pid, helperArg.data(), &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(reply[1]);
    ::close(request[1]);
    if (spawned != 0)
    {
        why = wxString::Format("\"%s\": %s", helper, std::strerror(spawned));
        ::close(reply[0]);
        ::close(request[0]);
        return false;
    }
    process.pid = pid;
    process.request = request[0];
    process.reply = reply[0];
    return true;
}

void DecodingHelper::PrepareSpare()
{
    if (m_spare.pid > 0)
        return;
    wxString why;
    Start(m_spare, why); // a failure shows when a picture is opened
}

int DecodingHelper::OpenChosen(const wxString& picture)
{
    // The name as the file system spells it: a name that is not UTF-8
    // comes back from the toolkit as the bytes it was.
    const wxCharBuffer name = picture.fn_str();
    struct stat st;
    // Looked at before it is opened (opening a device may do things), and
    // once open, what was opened.
    bool regular = !(::stat(name, &st) == 0 && !S_ISREG(st.st_mode));
    const int fd = regular ? ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
    if (regular && fd < 0)
    {
        wxLogError("%s", Messages::Say(Messages::CannotOpenBecause, picture,
                                       wxString(std::strerror(errno))));
        return -1;
    }
    regular = regular && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular)
    {
        if (fd >= 0)
            ::close(fd);
        wxLogError("%s", Messages::Say(Messages::NotAFile, picture));
        return -1;
    }
    return fd;
}

bool DecodingHelper::SendRequest(char kind, const wxString& picture, int fd, Process& helper,
                                 const DecodeRequest::Reduction& reduction)
{
    // The name travels as words for the helper's messages, never as a path.
    const wxScopedCharBuffer name = picture.utf8_str();
    const std::string words(name.data(), name.length());

    // The spare started ahead has its libraries loaded already; a spare
    // that has gone away since is replaced once.
    helper = m_spare;
    m_spare = Process();
    int sendError = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        wxString why;
        if (helper.pid <= 0 && !Start(helper, why))
        {
            wxLogError("%s", Messages::Say(Messages::CannotStartDecoder, why));
            return false;
        }
        if (DecodeRequest::Send(helper.request, DecodeRequest::Kind(kind), words, fd, reduction))
        {
            ::close(helper.request);
            helper.request = -1;
            return true;
        }
        sendError = errno;
        Stop(helper);
    }
    wxLogError("%s",
               Messages::Say(Messages::CannotStartDecoder, wxString(std::strerror(sendError))));
    return false;
}

namespace
{
// One message for a reply that never came whole, naming the true cause; the
// file is blamed only where the helper's end says it was at fault.
void ReportIncomplete(const wxString& picture, const DeadlineReader& reader, int status,
                      Messages::Id why, int timeout)
{
    if (reader.cancelled)
        return; // the user stopped it and knows
    if (reader.timedOut)
        wxLogError("%s", Messages::Say(Messages::TookLongerThan, picture, timeout));
    else if (reader.pollError)
        wxLogError("%s", Messages::Say(Messages::CannotWaitForDecoder,
                                       wxString(std::strerror(reader.pollError))));
    else if (reader.closedEarly && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        wxLogError("%s", Messages::Say(Messages::TookTooLong, picture));
    else if (reader.closedEarly && WIFSIGNALED(status))
        wxLogError("%s", Messages::Say(Messages::DecoderBrokeDown, picture,
                                       wxString(strsignal(WTERMSIG(status)))));
    else if (why == Messages::NoMemoryToOpen)
        wxLogError("%s", Messages::Say(why, picture));
    else
        wxLogError("%s", Messages::SayBecause(Messages::BadReply, picture, why));
}

// The helper's own words: the cause when nothing came of it, in both
// languages, and warnings beside a picture (a damaged JPEG still shows what
// could be read of it).
void ReportHelpersWords(const wxString& picture, const DecodeReply::Reply& reply)
{
    wxStringTokenizer lines(reply.messages, "\n");
    while (lines.HasMoreTokens())
    {
        const wxString line = lines.GetNextToken();
        if (reply.decoded)
            wxLogWarning("%s", line);
        else
            wxLogError("%s", line);
    }
    if (!reply.decoded && reply.messages.empty())
        wxLogError("%s", Messages::Say(Messages::NotAPicture, picture));
}
} // namespace

bool DecodingHelper::DecodeAsked(const wxString& picture, const DecodeRequest::Reduction& reduction,
                                 DecodeReply::Reply& reply, int timeout,
                                 const KeepWaiting& keepWaiting, wxString* note)
{
    if (note)
        note->clear();
    const int fd = OpenChosen(picture);
    if (fd < 0)
        return false;
    Process helper;
    const bool sent =
        SendRequest(char(DecodeRequest::Kind::Decode), picture, fd, helper, reduction);
    ::close(fd); // the helper holds its own
    if (!sent)
        return false;

    DeadlineReader reader(helper.reply,
                          std::chrono::steady_clock::now() + std::chrono::seconds(timeout),
                          keepWaiting);
    Messages::Id why = Messages::ReplyMissing;
    const bool complete = DecodeReply::Read(std::ref(reader), reply, why);
    ::close(helper.reply);
    // Not complete: hung, cancelled, or it sent something it should not have.
    const int status = Reap(helper.pid, !complete);
    if (!complete)
    {
        ReportIncomplete(picture, reader, status, why, timeout);
        return false;
    }
    if (reply.declined && reduction.whole)
    {
        wxLogError("%s",
                   Messages::SayBecause(Messages::BadReply, picture, Messages::ReplyMalformed));
        reply.declined = false;
        return false;
    }
    if (reply.declined)
        return false; // as asked: nothing to tell
    ReportHelpersWords(picture, reply);
    if (!reply.decoded)
        return false;
    if (note)
        *note = reply.note;
    return true;
}

bool DecodingHelper::Decode(const wxString& picture, wxImage& image, Animation& animation,
                            int timeout, const KeepWaiting& keepWaiting, wxString* note)
{
    DecodeReply::Reply reply;
    if (!DecodeAsked(picture, DecodeRequest::Reduction(), reply, timeout, keepWaiting, note))
        return false;
    image = reply.image;
    animation.swap(reply.animation);
    return true;
}

DecodingHelper::Got DecodingHelper::DecodeReduced(const wxString& picture,
                                                  const DecodeRequest::Reduction& reduction,
                                                  wxImage& image, wxSize& fullSize, int timeout,
                                                  const KeepWaiting& keepWaiting, wxString* note)
{
    DecodeReply::Reply reply;
    const bool decoded = DecodeAsked(picture, reduction, reply, timeout, keepWaiting, note);
    if (!decoded && !reply.declined)
        return Got::Nothing;
    if (decoded && !DecodeRequest::IsReductionOf(reply.image.GetWidth(), reply.image.GetHeight(),
                                                 reply.fullSize.x, reply.fullSize.y))
    {
        wxLogError("%s",
                   Messages::SayBecause(Messages::BadReply, picture, Messages::ReplyMalformed));
        return Got::Nothing;
    }
    fullSize = reply.fullSize;
    if (!decoded)
        return Got::SizeOnly;
    image = reply.image;
    return Got::Picture;
}

bool DecodingHelper::ReportConfinement(const wxString& picture, std::string& report)
{
    const int fd = OpenChosen(picture);
    if (fd < 0)
        return false;
    Process helper;
    const bool sent =
        SendRequest(char(DecodeRequest::Kind::ReportConfinement), picture, fd, helper);
    ::close(fd);
    if (!sent)
        return false;
    report.clear();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    for (;;)
    {
        pollfd wait = {helper.reply, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
        {
            if (std::chrono::steady_clock::now() >= giveUp)
                break;
            continue;
        }
        const ssize_t n = ::read(helper.reply, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, size_t(n));
    }
    ::close(helper.reply);
    Reap(helper.pid, false);
    return !report.empty();
}

bool DecodeInHelper(const wxString& picture, wxImage& image, Animation& animation, int timeout,
                    const KeepWaiting& keepWaiting, wxString* note)
{
    DecodingHelper helper;
    return helper.Decode(picture, image, animation, timeout, keepWaiting, note);
}
