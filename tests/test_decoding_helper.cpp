// The spare decoding helper the window keeps started ahead of need.

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/strconv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decode/DeadlineReader.h"
#include "decode/DecodeRequest.h"
#include "decode/DecoderClient.h"
#include "text/Messages.h"
#include "scale/PixelMemory.h"
#include "test_support.h"
#include "untrusted_files.h"

extern char** environ;

namespace
{
class SpareHelper : public ScratchFolderTest
{
protected:
    // Opens a fresh photo-like picture through helper; true when its pixels
    // came back exactly.
    bool OpensExactly(DecodingHelper& helper, unsigned seed)
    {
        const wxImage photo = PhotoLike(73, 51, seed);
        const wxString name = wxString::Format("photo%u.png", seed);
        if (!photo.SaveFile(In(name), wxBITMAP_TYPE_PNG))
            return false;
        wxImage image;
        Animation frames;
        return helper.Decode(In(name), image, frames) && image.GetSize() == photo.GetSize() &&
               memcmp(image.GetData(), photo.GetData(), 73 * 51 * 3) == 0;
    }
};
} // namespace

TEST_F(SpareHelper, ASpareServesTheNextPictureAndAnotherReplacesIt)
{
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    ASSERT_GT(spare, 0) << "started ahead";
    EXPECT_TRUE(OpensExactly(helper, 1)) << log.Problems();
    EXPECT_EQ(::kill(spare, 0), -1) << "one picture a process: the spare is gone";

    helper.PrepareSpare();
    EXPECT_TRUE(OpensExactly(helper, 2)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(SpareHelper, ASpareThatDiedIsReplacedWithoutAMessage)
{
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    ASSERT_GT(spare, 0);
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    ::usleep(100000); // dead by the time the picture is asked for
    EXPECT_TRUE(OpensExactly(helper, 3)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(SpareHelper, AnUnusedSpareEndsWithItsOwner)
{
    pid_t spare = 0;
    {
        DecodingHelper helper;
        helper.PrepareSpare();
        spare = FindChildNamed("vlqimed-decoder");
        ASSERT_GT(spare, 0);
    }
    EXPECT_EQ(::kill(spare, 0), -1) << "ended and reaped";
}

// Huge pages for malloc are asked for through the environment, beside
// whatever tunables the user set, and never against their own choice.
TEST(HugePages, TheTunablesKeepTheUsersOwn)
{
    const struct
    {
        const char* users; // nullptr: unset
        const char* wanted;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2",
         "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HugePageTunables(c.users), c.wanted) << (c.users ? c.users : "unset");
}

namespace
{
// The variables of the desktop session a helper must not see, set in this
// process for as long as it lives, and what they were before.
class DesktopEnvironment
{
public:
    DesktopEnvironment()
    {
        for (const char* name : names)
        {
            const char* was = std::getenv(name);
            saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            ::setenv(name, "set-by-the-test", 1);
        }
        // No tunables of the user's: the helper's own are then known.
        const char* was = std::getenv("GLIBC_TUNABLES");
        saved.emplace_back("GLIBC_TUNABLES", was ? std::optional<std::string>(was) : std::nullopt);
        ::unsetenv("GLIBC_TUNABLES");
    }
    ~DesktopEnvironment()
    {
        for (const auto& [name, was] : saved)
            if (was)
                ::setenv(name, was->c_str(), 1);
            else
                ::unsetenv(name);
    }
    static constexpr const char* names[] = {"DISPLAY", "XAUTHORITY",     "DBUS_SESSION_BUS_ADDRESS",
                                            "HOME",    "GLIBC_TUNABLES", "WAYLAND_DISPLAY"};

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// What a sanitizer build hands on to the helper, so that its reports keep
// their settings.
bool SanitizerSetting(const std::string& entry)
{
    for (const char* kept : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
        if (entry.rfind(kept, 0) == 0)
            return true;
    return false;
}

// The helper's malloc asks for huge pages; the user has no tunables here.
const std::string hugePages = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

// "what: result" lines, as the helper reports them; repeated keys (env)
// keep every value.
std::multimap<std::string, std::string> ParseReport(const std::string& report)
{
    std::multimap<std::string, std::string> fields;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

std::string Field(const std::multimap<std::string, std::string>& fields, const std::string& key)
{
    const auto found = fields.find(key);
    return found == fields.end() ? "(missing)" : found->second;
}
} // namespace

// The spare as the window starts it: an environment of its own, read from
// outside while it waits for its job (it lets itself be read until then).
TEST_F(SpareHelper, TheHelperStartsWithNothingOfTheDesktopsEnvironment)
{
    DecodingHelper helper;
    pid_t spare = 0;
    {
        const DesktopEnvironment desktop;
        helper.PrepareSpare();
        spare = FindChildNamed("vlqimed-decoder");
    }
    ASSERT_GT(spare, 0);
    // Caught in the middle of its exec, a process shows no arguments and no
    // environment yet: wait for its arguments to show.
    const std::string proc = "/proc/" + std::to_string(spare);
    for (int tries = 0; ReadAll(proc + "/cmdline").find("--wait") == std::string::npos; ++tries)
    {
        ASSERT_LT(tries, 200) << "the spare never showed its arguments";
        ::usleep(5000);
    }
    std::vector<std::string> entries;
    std::istringstream in(ReadAll(proc + "/environ"));
    for (std::string entry; std::getline(in, entry, '\0');)
        if (!SanitizerSetting(entry))
            entries.push_back(entry);
    EXPECT_EQ(entries, std::vector<std::string>{hugePages});
}

// What a confined helper is refused, told by the helper itself once it has
// its job: each call comes back refused, and none took effect.
TEST_F(SpareHelper, AConfinedHelperIsRefusedWhatDecodingDoesNotNeed)
{
    const wxImage photo = PhotoLike(40, 30, 9);
    ASSERT_TRUE(photo.SaveFile(In("job.png"), wxBITMAP_TYPE_PNG));
    // A descriptor this process holds open for itself, as the window holds
    // its log: the helper must not hold it too.
    const int own = ::open(In("job.png").fn_str(), O_RDONLY);
    ASSERT_GE(own, 0);

    DecodingHelper helper;
    std::string report;
    {
        const DesktopEnvironment desktop;
        ASSERT_TRUE(helper.ReportConfinement(In("job.png"), report)) << log.Problems();
    }
    ::close(own);
    const auto fields = ParseReport(report);
    for (const char* refused : {"open", "openat", "socket", "socket inet", "execve", "kill parent",
                                "ptrace", "executable memory", "make executable", "raise limit",
                                "parent's limit", "signal parent's thread", "fork"})
        EXPECT_EQ(Field(fields, refused), "EPERM") << refused << "\n" << report;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers may write anywhere; the kernel refuses a read-only file.
    EXPECT_EQ(Field(fields, "write picture"), "EBADF") << report;
#else
    EXPECT_EQ(Field(fields, "write picture"), "EPERM") << report;
#endif
    EXPECT_EQ(Field(fields, "thread"), "ran") << "the colour conversion's second thread";
    EXPECT_EQ(Field(fields, "raise"), "allowed") << "a signal to itself";

    // Its socket, its pipe, standard error, and the picture: nothing else.
    struct stat picture;
    ASSERT_EQ(::stat(In("job.png").fn_str(), &picture), 0);
    const std::string pictureId =
        std::to_string(picture.st_dev) + ":" + std::to_string(picture.st_ino);
    std::map<std::string, std::string> descriptors;
    for (const auto& [key, value] : fields)
        if (key.rfind("fd ", 0) == 0)
            descriptors[key] = value.substr(0, value.find(' '));
    ASSERT_EQ(descriptors.size(), 4u) << report;
    EXPECT_EQ(descriptors["fd 0"], "socket");
    EXPECT_EQ(descriptors["fd 1"], "pipe");
    EXPECT_TRUE(descriptors.count("fd 2")) << report;
    int pictures = 0;
    for (const auto& [key, value] : fields)
        pictures += key.rfind("fd ", 0) == 0 && value == "file " + pictureId;
    EXPECT_EQ(pictures, 1) << report;

    std::vector<std::string> environment;
    const auto [first, last] = fields.equal_range("env");
    for (auto e = first; e != last; ++e)
        if (!SanitizerSetting(e->second))
            environment.push_back(e->second);
    EXPECT_EQ(environment, std::vector<std::string>{hugePages});
}

// From outside, as a user would look while a large picture decodes.
TEST_F(SpareHelper, ADecodingHelperShowsItselfConfined)
{
    // Large enough to keep the helper busy for a good part of a second.
    wxImage large(6000, 4000);
    unsigned char* rgb = large.GetData();
    for (size_t i = 0; i < size_t(6000) * 4000 * 3; ++i)
        rgb[i] = (unsigned char)((i * 2654435761u) >> 13);
    large.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
    ASSERT_TRUE(large.SaveFile(In("large.png"), wxBITMAP_TYPE_PNG));

    DecodingHelper helper;
    std::string status;
    // Each look at the descriptors, as "fd target" lines.
    std::vector<std::set<std::string>> looks;
    const std::string picture = In("large.png").ToStdString();
    const auto look = [&]
    {
        const pid_t busy = FindChildNamed("vlqimed-decoder");
        if (busy <= 0)
            return true;
        const std::string proc = "/proc/" + std::to_string(busy);
        // Not yet confined: on a busy machine its loader may still hold a
        // library open. What it holds once it has its job is what counts.
        const std::string now = ReadAll(proc + "/status");
        if (now.find("\nSeccomp:\t2\n") == std::string::npos)
            return true;
        status = now;
        // Only root may list the descriptors of a process that has made
        // itself undumpable; the report above covers the ordinary user.
        if (DIR* fds = ::opendir((proc + "/fd").c_str()))
        {
            std::set<std::string> held;
            while (const dirent* e = ::readdir(fds))
                if (e->d_name[0] != '.')
                {
                    char target[4096] = {};
                    const std::string link = proc + "/fd/" + e->d_name;
                    if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
                        continue;
                    const std::string kind(target, std::strcspn(target, ":"));
                    held.insert(std::string(e->d_name) + " " +
                                (kind == "socket" || kind == "pipe" ? kind : target));
                }
            ::closedir(fds);
            looks.push_back(held);
        }
        return true;
    };
    wxImage image;
    Animation frames;
    ASSERT_TRUE(helper.Decode(In("large.png"), image, frames, 25, look)) << log.Problems();
    ASSERT_FALSE(status.empty()) << "the decode was over before anyone looked";
    EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
    // Its socket, its pipe, standard error and the picture, the last one
    // from when the job comes until the reply goes.
    std::set<std::string> allowed = {"0 socket", "1 pipe", "3 " + picture};
#if defined(__SANITIZE_ADDRESS__)
    for (const auto& held : looks)
        for (const std::string& fd : held)
            if (fd.rfind("2 ", 0) == 0)
                allowed.insert(fd); // the test's own standard error, for the reports
#else
    allowed.insert("2 /dev/null");
#endif
    bool sawPicture = false;
    for (const auto& held : looks)
    {
        for (const std::string& fd : held)
            EXPECT_TRUE(allowed.count(fd)) << fd;
        sawPicture = sawPicture || held.count("3 " + picture);
    }
    EXPECT_TRUE(looks.empty() || sawPicture) << "the picture was held while it decoded";
}

// Anything but a regular file is refused by the window itself, at once,
// before any helper is asked: a pipe would hold the helper, a device may
// do things when opened.
TEST_F(SpareHelper, WhatIsNoFileIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(In("pipe.png").fn_str(), 0600), 0);
    ASSERT_TRUE(wxMkdir(In("folder.png")));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = In("socket.png").ToStdString();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::symlink(In("pipe.png").fn_str(), In("link.png").fn_str()), 0);

    for (const wxString& path : {In("pipe.png"), In("folder.png"), In("socket.png"), In("link.png"),
                                 wxString("/dev/zero")})
    {
        SCOPED_TRACE(path.ToStdString());
        log.Clear();
        DecodingHelper helper;
        wxImage image(1, 1);
        Animation frames;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(helper.Decode(path, image, frames));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(image.GetSize(), wxSize(1, 1)) << "the caller's image is untouched";
        EXPECT_TRUE(log.Mentions("it is a folder, a device, a pipe or a socket, not a file"))
            << log.Problems();
        EXPECT_TRUE(log.Mentions("non un file")) << log.Problems();
        EXPECT_TRUE(log.Mentions(path)) << log.Problems();
        EXPECT_EQ(log.Problems().Freq('\n'), 1) << "told once: " << log.Problems();
        EXPECT_LE(FindChildNamed("vlqimed-decoder"), 0) << "no helper was asked";
    }
    ::close(listening);
}

// A name in the bytes of an older encoding, valid on Linux though not
// UTF-8, as the toolkit hands it over from the file dialog.
TEST_F(SpareHelper, ANameThatIsNotUtf8Opens)
{
    // The conversion the toolkit's GTK port installs for file names at
    // start, which keeps bytes that are not UTF-8 as they are.
    struct FileNamesAsInTheWindow
    {
        wxConvBrokenFileNames conversion{"UTF-8"};
        wxMBConv* before = wxConvFileName;
        FileNamesAsInTheWindow() { wxConvFileName = &conversion; }
        ~FileNamesAsInTheWindow() { wxConvFileName = before; }
    } window;
    const wxImage photo = PhotoLike(23, 19, 77);
    ASSERT_TRUE(photo.SaveFile(In("plain.png"), wxBITMAP_TYPE_PNG));
    for (const char* bytes : {"caf\xe9.png", "\xc0\xff\xfe.png", "na\xefve \xe0 la carte.png"})
    {
        const std::string raw = dir.ToStdString() + "/" + bytes;
        SCOPED_TRACE(testing::PrintToString(raw));
        ASSERT_EQ(::link(In("plain.png").fn_str(), raw.c_str()), 0);
        const wxString name(raw.c_str(), *wxConvFileName);
        ASSERT_FALSE(name.empty()) << "the toolkit has a name for it";
        log.Clear();
        DecodingHelper helper;
        wxImage image;
        Animation frames;
        ASSERT_TRUE(helper.Decode(name, image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        ASSERT_EQ(image.GetSize(), photo.GetSize());
        EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), 23 * 19 * 3), 0);
    }
}

// A child that does not end in time is not waited for without end, and is
// reaped once it goes.
TEST(LateChildren, AreReapedOnceTheyEnd)
{
    const struct
    {
        const char* seconds; // how long the child lives
        int boundMs;
        bool inTime;
    } cases[] = {{"0", 2000, true}, {"0.4", 50, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        char sleep[] = "/bin/sleep";
        char* const argv[] = {sleep, const_cast<char*>(c.seconds), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, sleep, nullptr, nullptr, argv, environ), 0);
        int status = -1;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitBounded(pid, std::chrono::milliseconds(c.boundMs), status), c.inTime);
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  std::chrono::milliseconds(c.boundMs + 200));
        if (c.inTime)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            continue;
        }
        EXPECT_GE(ReapLateChildren(), 1u) << "still there";
        for (int i = 0; i < 300 && ReapLateChildren() > 0; ++i)
            ::usleep(10000);
        EXPECT_EQ(ReapLateChildren(), 0u);
        errno = 0;
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "reaped already, no zombie";
        EXPECT_EQ(errno, ECHILD);
    }
}

namespace
{
// Sends raw bytes with the given descriptors attached, as a hostile or
// broken sender might.
bool SendRaw(int socket, const std::string& body, const std::vector<int>& fds)
{
    iovec data = {const_cast<char*>(body.data()), body.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!fds.empty())
    {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == ssize_t(body.size());
}

int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += ::fcntl(fd, F_GETFD) != -1;
    return count;
}
} // namespace

// The helper takes exactly one whole request with exactly one descriptor;
// anything else is no job, and leaves no descriptor behind.
TEST(Requests, OnlyAWholeRequestWithOneDescriptorIsTaken)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string latin1("caf\xe9 \x01\x7f.png", 11);
    // A request's body: its kind, the reduction's least width and percent
    // (four bytes each, least significant first) and flags, then the name.
    const auto body = [](char kind, std::uint32_t width, std::uint32_t percent, unsigned char flags,
                         const std::string& name)
    {
        std::string out(1, kind);
        for (std::uint32_t v : {width, percent})
            for (int i = 0; i < 4; ++i)
                out.push_back(char((v >> (8 * i)) & 0xFF));
        out.push_back(char(flags));
        return out + name;
    };
    const struct
    {
        const char* what;
        std::string body;
        std::vector<int> fds;
        bool taken;
        DecodeRequest::Reduction reduction;
    } cases[] = {
        {"a decode", body('D', 0, 100, 0, latin1), {a}, true, {}},
        {"a report", body('R', 0, 100, 0, "job.png"), {a}, true, {}},
        {"an empty name", body('D', 0, 100, 0, ""), {a}, true, {}},
        {"a reduction", body('D', 1000, 40, 1, "job.jpg"), {a}, true, {1000, 40, false}},
        {"no descriptor", body('D', 0, 100, 0, "job.png"), {}, false, {}},
        {"two descriptors", body('D', 0, 100, 0, "job.png"), {a, b}, false, {}},
        {"an unknown kind", body('X', 0, 100, 0, "job.png"), {a}, false, {}},
        {"a name too long",
         body('D', 0, 100, 0, std::string(DecodeRequest::maxNameBytes + 1, 'n')),
         {a},
         false,
         {}},
        {"no room for the reduction", "Djob", {a}, false, {}},
        {"a width past 31 bits", body('D', 0x80000000u, 100, 0, "job.jpg"), {a}, false, {}},
        {"a percent past any rule", body('D', 0, 1001, 0, "job.jpg"), {a}, false, {}},
        {"reduced only", body('D', 1000, 0, 3, "job.jpg"), {a}, true, {1000, 0, false, false}},
        {"an unknown flag", body('D', 0, 100, 4, "job.jpg"), {a}, false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = OpenDescriptors();
        ASSERT_TRUE(SendRaw(pair[0], c.body, c.fds));
        DecodeRequest::Request request;
        ASSERT_EQ(DecodeRequest::Receive(pair[1], request), c.taken);
        if (c.taken)
        {
            EXPECT_EQ(request.kind, DecodeRequest::Kind(c.body[0]));
            EXPECT_EQ(request.name, c.body.substr(10));
            EXPECT_TRUE(request.reduction == c.reduction);
            struct stat got, sent;
            ASSERT_EQ(::fstat(request.picture, &got), 0);
            ASSERT_EQ(::fstat(a, &sent), 0);
            EXPECT_EQ(got.st_ino, sent.st_ino);
            EXPECT_NE(::fcntl(request.picture, F_GETFD) & FD_CLOEXEC, 0);
            ::close(request.picture);
        }
        EXPECT_EQ(OpenDescriptors(), before) << "nothing received is left open";
    }
    // The window's own sending, through to the end of input, with and
    // without a reduction; one out of bounds is not sent.
    ASSERT_TRUE(DecodeRequest::Send(pair[0], DecodeRequest::Kind::Decode, latin1, b));
    DecodeRequest::Request request;
    ASSERT_TRUE(DecodeRequest::Receive(pair[1], request));
    EXPECT_EQ(request.name, latin1);
    EXPECT_TRUE(request.reduction == DecodeRequest::Reduction());
    ::close(request.picture);
    const DecodeRequest::Reduction reduced{1000, 0, false, false};
    ASSERT_TRUE(DecodeRequest::Send(pair[0], DecodeRequest::Kind::Decode, latin1, b, reduced));
    ASSERT_TRUE(DecodeRequest::Receive(pair[1], request));
    EXPECT_TRUE(request.reduction == reduced);
    ::close(request.picture);
    EXPECT_FALSE(
        DecodeRequest::Send(pair[0], DecodeRequest::Kind::Decode, latin1, b, {-1, 0, true}));
    EXPECT_FALSE(
        DecodeRequest::Send(pair[0], DecodeRequest::Kind::Decode, latin1, b, {0, 1001, true}));
    ::close(pair[0]);
    EXPECT_FALSE(DecodeRequest::Receive(pair[1], request)) << "the window went away";
    ::close(pair[1]);
    ::close(a);
    ::close(b);
}

namespace
{
// The state letter of /proc/PID/stat, or 0 when there is no such process.
char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return 0;
    char state = 0;
    std::sscanf(line.c_str() + line.rfind(')') + 1, " %c", &state);
    return state;
}
} // namespace

// A window killed outright runs no destructor: a helper at work on its
// picture (held still here, as a decode that takes long) must not stay
// behind, holding its memory and its time, once the window is gone.
TEST_F(SpareHelper, AHelperAtWorkDiesWithAWindowKilledOutright)
{
    ASSERT_TRUE(PhotoLike(40, 30, 12).SaveFile(In("busy.png"), wxBITMAP_TYPE_PNG));
    int found[2];
    ASSERT_EQ(::pipe(found), 0);
    const pid_t window = ::fork();
    ASSERT_GE(window, 0);
    if (window == 0)
    {
        ::close(found[0]);
        DecodingHelper helper;
        helper.PrepareSpare();
        const pid_t spare = FindChildNamed("vlqimed-decoder");
        // Held still once it waits for its job, past its first steps.
        const std::string waitsForJob = std::to_string(SYS_recvmsg) + " ";
        for (int tries = 0;
             ReadAll("/proc/" + std::to_string(spare) + "/syscall").rfind(waitsForJob, 0) != 0;
             ++tries)
            if (spare <= 0 || tries > 1000)
                ::_exit(1);
            else
                ::usleep(5000);
        if (::kill(spare, SIGSTOP) != 0)
            ::_exit(1);
        // Told once the job has gone to the helper.
        const KeepWaiting tell = [&]
        {
            if (::write(found[1], &spare, sizeof spare) != ssize_t(sizeof spare))
                ::_exit(1);
            for (;;)
                ::pause();
            return true;
        };
        wxImage image;
        Animation frames;
        helper.Decode(In("busy.png"), image, frames, 30, tell);
        ::_exit(1);
    }
    ::close(found[1]);
    pid_t spare = 0;
    const bool told = ::read(found[0], &spare, sizeof spare) == ssize_t(sizeof spare);
    ::close(found[0]);
    ::kill(window, SIGKILL);
    int status;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    ASSERT_TRUE(told && spare > 0) << "the helper got its job";
    // Gone, or dead and waiting for whoever adopted it to reap it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char state = ProcessState(spare);
    while (state != 0 && state != 'Z' && std::chrono::steady_clock::now() < giveUp)
    {
        ::usleep(5000);
        state = ProcessState(spare);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "the helper is still there, state " << state;
    if (state != 0 && state != 'Z')
        ::kill(spare, SIGKILL);
}

// A reply that trickles in, a byte at a time, or a large one still lets the
// window repaint and the user stop it: the reader asks whether to go on at
// least every twentieth of a second, whether bytes arrived or not.
TEST(DeadlineReaderTest, AsksToGoOnWhileBytesTrickleIn)
{
    for (const int stopAfter : {1, 6})
    {
        SCOPED_TRACE(stopAfter);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        std::atomic<bool> done{false};
        std::thread trickle(
            [&]
            {
                const char byte = 'x';
                while (!done && ::write(pipe[1], &byte, 1) == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        std::vector<Clock::time_point> asked;
        const KeepWaiting keepWaiting = [&]
        {
            asked.push_back(Clock::now());
            return int(asked.size()) < stopAfter;
        };
        DeadlineReader reader(pipe[0], start + std::chrono::seconds(30), keepWaiting);
        std::vector<char> buffer(400); // four seconds of trickle
        const bool whole = reader(buffer.data(), buffer.size());
        const auto stopped = Clock::now();
        done = true;
        trickle.join();
        ::close(pipe[0]);
        ::close(pipe[1]);

        EXPECT_FALSE(whole);
        EXPECT_TRUE(reader.cancelled);
        ASSERT_EQ(int(asked.size()), stopAfter);
        auto gap = [](Clock::time_point a, Clock::time_point b)
        { return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count(); };
        EXPECT_LT(gap(start, asked.front()), 100);
        for (size_t i = 1; i < asked.size(); ++i)
            EXPECT_LT(gap(asked[i - 1], asked[i]), 100) << "call " << i;
        EXPECT_LT(gap(asked.back(), stopped), 20) << "stopped at once";
    }
}
