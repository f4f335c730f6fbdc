// libFuzzer target for a JPEG decoded reduced by libjpeg's DCT scaling, as
// the decoding helper does for a picture the caller shrinks anyway. The
// first byte picks the reduction (a half, a quarter, an eighth); the rest is
// the file. Whatever the bytes, it must not crash, and a picture it hands
// back is a JPEG's whose full size is within the bound.

#include <wx/image.h>

#include <cstdint>

#include "helper/ReducedJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int denominator = 2 << (data[0] % 3);
    // Far below the helper's own bound: a fuzzer's runs stay quick.
    const std::uint64_t bound = std::uint64_t(1) << 22;
    wxImage image;
    wxSize stored;
    if (!ReducedJpeg::Decode(data + 1, size - 1, denominator, bound, image, stored))
    {
        if (image.IsOk())
            __builtin_trap();
        return 0;
    }
    if (!image.IsOk() || image.GetType() != wxBITMAP_TYPE_JPEG)
        __builtin_trap();
    const std::uint64_t w = std::uint64_t(image.GetWidth()), h = std::uint64_t(image.GetHeight());
    const std::uint64_t d = std::uint64_t(denominator);
    if ((w - 1) * d * (h - 1) * d >= bound ||
        int(w) != ReducedJpeg::ReducedSide(std::uint32_t(stored.x), denominator) ||
        int(h) != ReducedJpeg::ReducedSide(std::uint32_t(stored.y), denominator) ||
        std::uint64_t(stored.x) * std::uint64_t(stored.y) > bound)
        __builtin_trap();
    return 0;
}
