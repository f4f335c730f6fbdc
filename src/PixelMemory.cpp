#include "PixelMemory.h"

#include <cstdlib>
#include <cstring>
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
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current && std::strstr(current, hugePageTunable))
        return; // asked already: this is the restarted program, or the user's choice
    const std::string saved = current ? current : "";
    if (::setenv("GLIBC_TUNABLES", HugePageTunables(current).c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // No restart (no /proc, or the program replaced while it ran): on as it is.
    if (current)
        ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}
