#include "PixelMemory.h"

#include <cstdlib>
#include <sys/mman.h>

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
