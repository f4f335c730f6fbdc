/*
 * Hands out pixel buffers, backing those of 2 MiB or more with aligned blocks, and builds the
 * tunables string.
 */
#include "scale/PixelMemory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>

unsigned char* AllocatePixels(size_t bytes)
{
    constexpr size_t hugePage = size_t(2) << 20;
    // Zero bytes become one, since malloc(0) may return null, which callers read as out of memory.
    if (bytes < hugePage)
        return static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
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
    // Colons separate tunables.
    return std::string(current) + ":" + setting;
}
