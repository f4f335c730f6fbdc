#include "PixelMemory.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

unsigned char* AllocatePixels(size_t bytes)
{
    constexpr size_t hugePage = size_t(2) << 20;
    if (bytes < hugePage)
        return static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* p = std::aligned_alloc(hugePage, rounded);
    if (p)
        ::madvise(p, rounded, MADV_HUGEPAGE); // only a hint: without, merely slower
    return static_cast<unsigned char*>(p);
}

namespace
{
const char hugePageTunable[] = "glibc.malloc.hugetlb";
}

std::string HugePageTunables(const char* current)
{
    const std::string setting = std::string(hugePageTunable) + "=1";
    if (!current || !*current)
        return setting;
    // The user's own choice of it, whichever it is, stands.
    if (std::strstr(current, hugePageTunable))
        return current;
    return std::string(current) + ":" + setting;
}

namespace
{
// Whether file is this program's own executable: not so when the program
// was started through the dynamic loader by name (/proc/self/exe is then the
// loader, which would take the arguments for its own).
bool IsThisProgram(const char* file)
{
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&RestartWithHugePages), &info) || !info.dli_fname ||
        !*info.dli_fname)
        return true; // started directly: the C library names no file for it
    struct stat program, named;
    return ::stat(info.dli_fname, &program) == 0 && ::stat(file, &named) == 0 &&
           program.st_dev == named.st_dev && program.st_ino == named.st_ino;
}

// Puts GLIBC_TUNABLES back as a restart's mark recorded it: "=value", or
// "-" for unset; any other mark is none of ours.
void GiveBackTunables(const char* mark)
{
    if (mark[0] == '=')
        ::setenv("GLIBC_TUNABLES", mark + 1, 1);
    else if (mark[0] == '-' && !mark[1])
        ::unsetenv("GLIBC_TUNABLES");
}
} // namespace

void RestartWithHugePages(char** argv)
{
    // Set across the restart: the tunables as the user had them, so that
    // the restarted program hands them on unchanged to what it starts.
    static const char before[] = "VLQIMED_TUNABLES_BEFORE";
    const char* current = std::getenv("GLIBC_TUNABLES");
    const bool asked = current && std::strstr(current, hugePageTunable);
    if (const char* mark = std::getenv(before))
    {
        // Restarted (a mark without the request is not ours to act on):
        // malloc read the tunables at start; give the user's back.
        if (asked)
            GiveBackTunables(mark);
        ::unsetenv(before);
        if (asked)
            return;
    }
    // The user's own choice stands; a program run with raised privileges
    // is left alone, its environment being none of its own.
    if (asked || ::getauxval(AT_SECURE))
        return;
    // The program's own path, not /proc/self/exe: the name it is restarted
    // under is the name the system shows for it.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || size_t(length) >= sizeof self - 1)
        return;
    self[length] = '\0';
    if (!IsThisProgram(self))
        return;
    const std::string mark = current ? "=" + std::string(current) : std::string("-");
    if (::setenv(before, mark.c_str(), 1) != 0 ||
        ::setenv("GLIBC_TUNABLES", HugePageTunables(current).c_str(), 1) != 0)
    {
        ::unsetenv(before);
        return;
    }
    ::execv(self, argv);
    // No restart (the program replaced or removed while it ran): on as it is.
    GiveBackTunables(mark.c_str());
    ::unsetenv(before);
}
