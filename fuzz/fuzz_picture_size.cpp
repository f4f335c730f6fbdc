// libFuzzer target for the header reader of the decoding helper, which
// reads the bytes of a file the user chose before any decoder does. Any
// input must give an answer without reading out of bounds, and an answer
// that holds together.

#include <cstdint>
#include <cstdlib>

#include "helper/PictureSize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const PictureSize::Declared d = PictureSize::FromBytes(data, size);
    if (d.format && (d.width == 0 || d.height == 0 || d.frames == 0 || d.canvasPixels == 0))
        std::abort();
    if (!d.format && (d.width != 0 || d.height != 0))
        std::abort();
    return 0;
}
