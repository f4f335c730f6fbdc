#include "PixelMemory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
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

void RestartWithHugePages(char** argv)
{
    // Set across the restart: the tunables as the user had them, so that
    // the restarted program hands them on unchanged to what it starts.
    static const char before[] = "VLQIMED_TUNABLES_BEFORE";
    if (const char* mark = std::getenv(before))
    {
        // Restarted: malloc read the tunables at start; give the user's back.
        if (mark[0] == '=')
            ::setenv("GLIBC_TUNABLES", mark + 1, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        ::unsetenv(before);
        return;
    }
    const char* current = std::getenv("GLIBC_TUNABLES");
    // The user's own choice stands; and a program run with raised privileges
    // has its tunables cleared by the C library, so would restart for ever.
    if ((current && std::strstr(current, hugePageTunable)) || ::getauxval(AT_SECURE))
        return;
    // The program's own path, not /proc/self/exe: the name it is restarted
    // under is the name the system shows for it.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || size_t(length) >= sizeof self - 1)
        return;
    self[length] = '\0';
    const std::string mark = current ? "=" + std::string(current) : std::string("-");
    if (::setenv(before, mark.c_str(), 1) != 0 ||
        ::setenv("GLIBC_TUNABLES", HugePageTunables(current).c_str(), 1) != 0)
    {
        ::unsetenv(before);
        return;
    }
    ::execv(self, argv);
    // No restart (the program replaced or removed while it ran): on as it is.
    if (current)
        ::setenv("GLIBC_TUNABLES", mark.c_str() + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ::unsetenv(before);
}
