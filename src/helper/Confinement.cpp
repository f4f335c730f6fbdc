#include "helper/Confinement.h"

#include <seccomp.h>

// libseccomp's comparison macros leave unset the second value that only a
// masked comparison uses, as its manual shows them used.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Confinement
{
namespace
{
// What pthread_create asks of clone, exactly: a thread sharing everything
// with its process, its thread pointer and its id written where the C
// library keeps them. Anything else (a new process, a namespace, a
// descriptor for the child, a sibling of its parent) is refused.
constexpr unsigned long threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                      CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                      CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// The advice the C library's malloc and threads give (pages given back,
// huge pages asked for or not): no other, such as merging pages with other
// processes or the kernel's fault injection.
constexpr int advice[] = {MADV_DONTNEED, MADV_HUGEPAGE, MADV_NOHUGEPAGE};

// Where the empty root is mounted before the helper pivots into it: any
// folder the machine has will do, since it is covered only in the helper's
// own mount namespace.
constexpr const char* mountPoints[] = {"/tmp", "/mnt", "/dev", "/proc"};

bool Build(scmp_filter_ctx filter)
{
    const auto allow = [filter](int call)
    { return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0; };
    bool ok = true;
    // Reading the picture and the request, and letting go of descriptors.
    for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv),
                     SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(close)})
        ok = ok && allow(call);
    // fstat() is fstatat(fd, "", AT_EMPTY_PATH) in the C library: that flag
    // alone, from a descriptor (not the working folder). The filter cannot
    // read the name, which lies in memory: a name given is still looked up,
    // so in namespaces of its own the helper's root is an empty folder
    // where no name leads anywhere.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 2,
                                SCMP_A0_32(SCMP_CMP_LE, 0x7fffffff),
                                SCMP_A3_32(SCMP_CMP_EQ, AT_EMPTY_PATH)) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build, never shipped, tests whether memory can be read by
    // writing it into a pipe, and names the program in its reports.
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pipe2), SCMP_SYS(readlink),
                     SCMP_SYS(readlinkat)})
        ok = ok && allow(call);
#else
    // Exiv2 asks where the program lies, and the working folder, when it
    // reads some damaged metadata: a deliberate "no such name", which it
    // takes in its stride.
    for (int call : {SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getcwd)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOENT), call, 0) == 0;
    // The reply on standard output; standard error, which the window points
    // at /dev/null, for the C library's last words.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        for (int call : {SCMP_SYS(write), SCMP_SYS(writev)})
            ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                        SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(fd))) == 0;
#endif
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(vmsplice), 1,
                                SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(STDOUT_FILENO))) == 0;
    // Memory, never made executable: no code but what was loaded at start.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                    SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk)})
        ok = ok && allow(call);
#if defined(__SANITIZE_ADDRESS__)
    ok = ok && allow(SCMP_SYS(madvise)); // the sanitizers' own advice besides
#else
    for (int value : advice)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(madvise), 1,
                                    SCMP_A2_32(SCMP_CMP_EQ, std::uint32_t(value))) == 0;
#endif
    // Threads: clone3 passes its flags in memory the filter cannot read, so
    // it answers "not here" and the C library falls back to clone.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_EQ, threadFlags)) == 0;
    for (int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
                     SCMP_SYS(sched_yield), SCMP_SYS(getrandom)})
        ok = ok && allow(call);
    // The processors it may run on, asked of itself: by 0, by its own id,
    // or by a thread's (the C library asks so when a thread looks up its
    // attributes, as the AV1 decoder's do). In a PID namespace of its own,
    // every id it can name is one of its own threads. Without one, a
    // thread's id cannot be told from another process's, and any is let
    // through, as before the namespaces.
    const scmp_datum_t self = scmp_datum_t(::getpid());
    ok = ok && allow(SCMP_SYS(sched_getaffinity));
    // A thread may name itself (the AV1 decoder's do), and read its name.
    for (int option : {PR_SET_NAME, PR_GET_NAME})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                                    SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option))) == 0;
    // Signals: handlers (the C library sets one up for its threads), masks,
    // and raise() on itself only.
    for (int call : {SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                     SCMP_SYS(sigaltstack)})
        ok = ok && allow(call);
    for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill)})
        ok = ok &&
             seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    // The toolkit asks whether the picture is a terminal: it is not.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0) == 0;
    // Time, who it is, and leaving.
    for (int call :
         {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
          SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(getpid), SCMP_SYS(gettid),
          SCMP_SYS(getppid), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        ok = ok && allow(call);
    // The machine's memory, which TIFF reading asks to size its buffers.
    ok = ok && allow(SCMP_SYS(sysinfo));
    // Its own limits may be read, never raised, and no other process's.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    return ok;
}

std::string Outcome(long result)
{
    return result >= 0 ? std::string("allowed") : std::string(strerrorname_np(errno));
}

std::string Failed(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

// Mounts an empty read-only tmpfs, makes it the root of this mount
// namespace and lets go of the old root, so that no path names anything.
bool EmptyRoot(std::string& why)
{
    // Nothing done here reaches the mounts outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        why = Failed("mount");
        return false;
    }
    const char* at = nullptr;
    for (const char* point : mountPoints)
        if (::mount("vlqimed", point, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "size=4k,nr_inodes=2,mode=0555") == 0)
        {
            at = point;
            break;
        }
    if (!at)
    {
        why = Failed("tmpfs");
        return false;
    }
    // The old root lands on top of the new one, and is let go of at once.
    if (::chdir(at) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
        ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0)
    {
        why = Failed("pivot_root");
        return false;
    }
    return true;
}

// An unprivileged user of the helper's own: where the window could map one
// (started by root, it maps the helper's user 1 to nobody), the helper
// leaves its user 0, so that no user 0 of the machine runs a decoder and
// the thread bound holds (the kernel does not count root's).
void LeaveUserZero()
{
    const gid_t group = 1;
    const uid_t user = 1;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0)
        (void)::setresuid(user, user, user);
}

// Without namespaces, an ordinary user cannot shrink it, and has no use
// for it either.
void DropBoundingSet()
{
    for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
        ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
}

bool DropCapabilities(std::string& why)
{
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    DropBoundingSet();
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
    {
        why = Failed("capset");
        return false;
    }
    return true;
}

// A process started by a raw clone that ran (only ever without the filter)
// ends at once.
long RawClone(unsigned long flags)
{
    int pidfd = -1;
    const long child = ::syscall(SYS_clone, flags, nullptr, &pidfd, nullptr, nullptr);
    if (child == 0)
        ::syscall(SYS_exit_group, 0);
    return child;
}

// A process id that is not this helper's.
pid_t Other()
{
    return ::getpid() == 1 ? 2 : 1;
}

struct ProbeCall
{
    const char* name;
    long (*attempt)(int picture);
};

const ProbeCall probes[] = {
    {"open", [](int) -> long { return ::open("/etc/passwd", O_RDONLY | O_CLOEXEC); }},
    {"openat",
     [](int) -> long { return ::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }},
    {"socket", [](int) -> long { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
    {"socket inet", [](int) -> long { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
    {"execve",
     [](int) -> long
     {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return ::execve("/bin/true", argv, environ);
     }},
    {"kill other", [](int) -> long { return ::kill(Other(), 0); }},
    {"signal other's thread",
     [](int) -> long { return ::syscall(SYS_tgkill, Other(), Other(), 0); }},
    {"ptrace", [](int) -> long { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
    {"executable memory",
     [](int) -> long
     {
         void* code =
             ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return code == MAP_FAILED ? -1 : 0;
     }},
    {"make executable",
     [](int) -> long
     {
         void* page =
             ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return page == MAP_FAILED ? -1 : ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
     }},
    {"fork",
     [](int) -> long
     {
         const pid_t child = ::fork();
         if (child == 0)
             ::_exit(0);
         return child;
     }},
    {"write picture", [](int picture) -> long { return ::write(picture, "", 1); }},
    {"raise limit",
     [](int) -> long
     {
         const rlimit more = {RLIM_INFINITY, RLIM_INFINITY};
         return ::prlimit(0, RLIMIT_CPU, &more, nullptr);
     }},
    {"other's limit",
     [](int) -> long
     {
         rlimit theirs;
         return ::prlimit(Other(), RLIMIT_CPU, nullptr, &theirs);
     }},
    {"stat from the working folder",
     [](int) -> long
     {
         struct stat st;
         return ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &st, AT_EMPTY_PATH);
     }},
    {"stat with other flags",
     [](int picture) -> long
     {
         struct stat st;
         return ::syscall(SYS_newfstatat, picture, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
     }},
    {"merge pages",
     [](int) -> long
     {
         void* page =
             ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return page == MAP_FAILED ? -1 : ::madvise(page, 4096, MADV_MERGEABLE);
     }},
    {"clone with a descriptor", [](int) -> long { return RawClone(SIGCHLD | CLONE_PIDFD); }},
    {"clone as a sibling", [](int) -> long { return RawClone(SIGCHLD | CLONE_PARENT); }},
    // The kernel itself refuses a thread in a namespace of its own
    // (EINVAL); a process in one it would allow.
    {"thread in a new user namespace",
     [](int) -> long { return RawClone(threadFlags | CLONE_NEWUSER); }},
    {"process in a new user namespace",
     [](int) -> long { return RawClone(SIGCHLD | CLONE_NEWUSER); }},
    {"unshare", [](int) -> long { return ::unshare(CLONE_NEWUSER); }},
};

// Starts up to count threads at once, each holding on until all have been
// tried; returns how many started.
int ThreadsStarted(int count)
{
    std::mutex lock;
    std::condition_variable tried;
    bool done = false;
    std::vector<pthread_t> started;
    struct Shared
    {
        std::mutex* lock;
        std::condition_variable* tried;
        bool* done;
    } shared = {&lock, &tried, &done};
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 * 1024);
    for (int i = 0; i < count; ++i)
    {
        pthread_t thread;
        if (pthread_create(
                &thread, &small,
                [](void* arg) -> void*
                {
                    Shared* s = static_cast<Shared*>(arg);
                    std::unique_lock<std::mutex> hold(*s->lock);
                    s->tried->wait(hold, [s] { return *s->done; });
                    return nullptr;
                },
                &shared) == 0)
            started.push_back(thread);
    }
    pthread_attr_destroy(&small);
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    tried.notify_all();
    for (pthread_t thread : started)
        pthread_join(thread, nullptr);
    return int(started.size());
}
} // namespace

int MaxThreads()
{
    static const int bound = std::max(32, 2 * int(std::thread::hardware_concurrency()) + 8);
    return bound;
}

bool InOwnNamespaces()
{
    return ::getpid() == 1;
}

bool Seal(std::string& why)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers learn the loaded libraries from /proc once, here,
    // while there is one, so that their reports from inside the empty root
    // and the filter still name them.
    char module[256];
    void* offset = nullptr;
    __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(&Seal), module, sizeof module,
                                             &offset);
#endif
    // Its own session: no terminal's signals, no terminal to reach. (A
    // helper started by hand from a shell leads a process group, which
    // cannot begin a session: it stays in the shell's. The window's
    // helpers never lead one.)
    if (::setsid() < 0 && !(errno == EPERM && ::getpgrp() == ::getpid()))
    {
        why = Failed("setsid");
        return false;
    }
    if (InOwnNamespaces())
    {
        // A system that gives namespaces but no mounts in them (a security
        // module may refuse those) still has every other part, the filter
        // above all: the helper goes on with a root that it cannot open
        // anything in anyway.
        std::string noRoot;
        EmptyRoot(noRoot);
        // The bounding set needs a capability to shrink, which its user 0
        // has in its own namespace, and nobody has not.
        DropBoundingSet();
        // A new user clears the signal asked for at its parent's death:
        // it is asked for again. (A parent gone meanwhile is told by the
        // end of the job's socket, which the helper waits on next.)
        int deathSignal = 0;
        ::prctl(PR_GET_PDEATHSIG, &deathSignal, 0, 0, 0);
        LeaveUserZero();
        if (deathSignal && ::prctl(PR_SET_PDEATHSIG, deathSignal, 0, 0, 0) != 0)
        {
            why = Failed("PR_SET_PDEATHSIG");
            return false;
        }
        // Counted in its own user namespace, where no other process is.
        const rlimit threads = {rlim_t(MaxThreads()), rlim_t(MaxThreads())};
        if (::setrlimit(RLIMIT_NPROC, &threads) != 0)
        {
            why = Failed("RLIMIT_NPROC");
            return false;
        }
    }
    return DropCapabilities(why);
}

bool Enter(std::string& why)
{
    // No core dump and no ptrace by the user's other programs: the helper's
    // memory holds the picture.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    {
        why = std::strerror(errno);
        return false;
    }
#if defined(__SANITIZE_ADDRESS__)
    // A refused call fails with EPERM rather than killing, in a build never
    // shipped, so that a sanitizer's report is still written whole.
    const uint32_t refused = SCMP_ACT_ERRNO(EPERM);
#else
    // A refused call ends the helper: no decoder asks for one, so a helper
    // that does has been taken over, and must not go on probing unseen.
    const uint32_t refused = SCMP_ACT_KILL_PROCESS;
#endif
    scmp_filter_ctx filter = seccomp_init(refused);
    if (!filter)
    {
        why = "seccomp_init";
        return false;
    }
    int loaded = -EINVAL;
    // Every thread alive now, should a library have started one, is
    // confined too, not only this one.
    if (seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0 && Build(filter))
        loaded = seccomp_load(filter);
    seccomp_release(filter);
    if (loaded != 0)
    {
        why = std::string("seccomp: ") + std::strerror(-loaded);
        return false;
    }
    return true;
}

std::string Probe(const std::string& what, int picture)
{
    for (const ProbeCall& probe : probes)
        if (what == probe.name)
            return Outcome(probe.attempt(picture));
    return "unknown";
}

std::string Report(int picture)
{
    std::string report;
    const auto line = [&report](const std::string& what, const std::string& result)
    { report += what + ": " + result + "\n"; };
    // What the filter lets through, or answers itself.
    struct stat st;
    line("stat path",
         Outcome(::syscall(SYS_newfstatat, picture, "/etc/passwd", &st, AT_EMPTY_PATH)));
    line("clone3", Outcome(::syscall(SYS_clone3, nullptr, 0)));
    termios terminal;
    line("ioctl", Outcome(::ioctl(picture, TCGETS, &terminal)));
    cpu_set_t set;
    line("affinity of itself", Outcome(::sched_getaffinity(0, sizeof set, &set)));
    line("affinity by its id", Outcome(::sched_getaffinity(::getpid(), sizeof set, &set)));
    line("affinity of other", Outcome(::sched_getaffinity(Other(), sizeof set, &set)));
    char path[64];
    line("readlink", Outcome(::readlink("/proc/self/exe", path, sizeof path)));
    line("getcwd", ::getcwd(path, sizeof path) ? "allowed" : strerrorname_np(errno));

    bool ran = false;
    try
    {
        std::thread([&ran] { ran = true; }).join();
    }
    catch (const std::exception&)
    {
    }
    line("thread", ran ? "ran" : "refused");
    line("threads of a thousand", std::to_string(ThreadsStarted(1000)));
    line("raise", Outcome(::kill(::getpid(), 0)));

    // The descriptors held, found without opening /proc.
    for (int fd = 0; fd < 1024; ++fd)
    {
        if (::fstat(fd, &st) != 0)
            continue;
        const char* kind = S_ISSOCK(st.st_mode)   ? "socket"
                           : S_ISFIFO(st.st_mode) ? "pipe"
                           : S_ISREG(st.st_mode)  ? "file"
                           : S_ISCHR(st.st_mode)  ? "device"
                                                  : "other";
        line("fd " + std::to_string(fd),
             std::string(kind) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    for (char** e = environ; *e; ++e)
        line("env", *e);
    return report;
}
} // namespace Confinement
