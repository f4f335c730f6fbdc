// Memory for a picture's pixels that a wxImage can own (it frees them with
// free()). Large buffers ask the kernel for huge pages: touching tens of
// megabytes of fresh 4 KiB pages, and walking their page tables afterwards,
// costs more than the work done on the pixels.

#ifndef PIXELMEMORY_H
#define PIXELMEMORY_H

#include <cstddef>

// bytes of uninitialised memory, or nullptr when there is not enough.
unsigned char* AllocatePixels(size_t bytes);

#endif
