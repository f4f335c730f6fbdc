#include "helper/Confinement.h"

#include <seccomp.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Confinement
{
namespace
{
// What pthread_create asks of clone: a thread sharing everything with its
// process. Anything else (a new process, a namespace) is refused.
constexpr unsigned long threadFlags =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
constexpr unsigned long namespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                         CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                         CLONE_NEWNET | CLONE_UNTRACED | CLONE_PTRACE | CLONE_VFORK;

bool Build(scmp_filter_ctx filter)
{
    const auto allow = [filter](int call)
    { return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0; };
    bool ok = true;
    // Reading the picture and the request, and letting go of descriptors.
    for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv),
                     SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(close)})
        ok = ok && allow(call);
    // fstat() is fstatat(fd, "", AT_EMPTY_PATH) in the C library. (A name
    // given with that flag is still looked up: it tells what exists, and
    // opens nothing.)
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build, never shipped, tests whether memory can be read by
    // writing it into a pipe, and names the program in its reports.
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pipe2), SCMP_SYS(readlink),
                     SCMP_SYS(readlinkat)})
        ok = ok && allow(call);
#else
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
    for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk)})
        ok = ok && allow(call);
    // Threads: clone3 passes its flags in memory the filter cannot read, so
    // it answers "not here" and the C library falls back to clone.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    ok = ok && seccomp_rule_add(
                   filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                   SCMP_A0(SCMP_CMP_MASKED_EQ, threadFlags | namespaceFlags, threadFlags)) == 0;
    for (int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
                     SCMP_SYS(sched_yield), SCMP_SYS(getrandom)})
        ok = ok && allow(call);
    // The processors a thread may run on: the C library asks by the
    // thread's own id when a thread looks up its attributes.
    ok = ok && allow(SCMP_SYS(sched_getaffinity));
    // Signals: handlers (the C library sets one up for its threads), masks,
    // and raise() on itself only.
    for (int call : {SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                     SCMP_SYS(sigaltstack)})
        ok = ok && allow(call);
    const scmp_datum_t self = scmp_datum_t(::getpid());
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
} // namespace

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
    // The sanitizers learn the loaded libraries from /proc once, here, so
    // that their reports from inside the filter still name them.
    char module[256];
    void* offset = nullptr;
    __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(&Enter), module, sizeof module,
                                             &offset);
#endif
    // A refused call fails with EPERM rather than killing: the decoders'
    // libraries take a failure in their stride, and a sanitizer build can
    // still write its report.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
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

std::string Report(int picture)
{
    std::string report;
    const auto line = [&report](const std::string& what, const std::string& result)
    { report += what + ": " + result + "\n"; };
    line("open", Outcome(::open("/etc/passwd", O_RDONLY | O_CLOEXEC)));
    line("openat", Outcome(::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    line("socket", Outcome(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    line("socket inet", Outcome(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    line("execve", Outcome(::execve("/bin/true", argv, environ)));
    line("kill parent", Outcome(::kill(::getppid(), 0)));
    line("ptrace", Outcome(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)));
    void* code = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    line("executable memory", code == MAP_FAILED ? Outcome(-1) : "allowed");
    const pid_t child = ::fork(); // a fork that ran would end at once
    if (child == 0)
        ::_exit(0);
    line("fork", Outcome(child));
    line("write picture", Outcome(::write(picture, "", 1)));
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    line("make executable",
         page == MAP_FAILED ? "no page" : Outcome(::mprotect(page, 4096, PROT_READ | PROT_EXEC)));
    const rlimit more = {RLIM_INFINITY, RLIM_INFINITY};
    line("raise limit", Outcome(::prlimit(0, RLIMIT_CPU, &more, nullptr)));
    rlimit theirs;
    line("parent's limit", Outcome(::prlimit(::getppid(), RLIMIT_CPU, nullptr, &theirs)));
    line("signal parent's thread", Outcome(::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0)));

    bool ran = false;
    try
    {
        std::thread([&ran] { ran = true; }).join();
    }
    catch (const std::exception&)
    {
    }
    line("thread", ran ? "ran" : "refused");
    line("raise", Outcome(::kill(::getpid(), 0)));

    // The descriptors held, found without opening /proc.
    for (int fd = 0; fd < 1024; ++fd)
    {
        struct stat st;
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
