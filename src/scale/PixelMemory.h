// Memory for a picture's pixels that a wxImage can own (it frees them with
// free()). Large buffers ask the kernel for huge pages: touching tens of
// megabytes of fresh 4 KiB pages, and walking their page tables afterwards,
// costs more than the work done on the pixels.

#ifndef PIXELMEMORY_H
#define PIXELMEMORY_H

#include <cstddef>
#include <string>

// bytes of uninitialised memory, or nullptr when there is not enough.
unsigned char* AllocatePixels(size_t bytes);

// The toolkit's decoders take their pictures from malloc, which asks for huge
// pages only when told so at the process's start, through GLIBC_TUNABLES: the
// decoding helper is started with it. The value that tells it, keeping
// whatever the user set: current is the variable's value now, or nullptr when
// unset.
std::string HugePageTunables(const char* current);

#endif
