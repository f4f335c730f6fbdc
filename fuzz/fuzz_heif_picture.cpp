// libFuzzer target for the decoding helper's HEIF and AVIF decoder: the
// container parsed by libheif, the coded pictures by its HEVC and AV1
// decoders, then the helper's own steps (the size bound, the container's
// rotation, mirror and crop read from its item properties and applied where
// libheif cannot, the samples brought to 8 bits, alpha divided out, HDR
// light mapped, colours from a profile or from code points). Whatever the bytes, the decoder must
// answer without crashing: a picture within the bound, or one line of cause.
//
// Seeds: fuzz/heif_seeds, small files of each kind the encoders write.

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdint>

#include "helper/HeifPicture.h"

namespace
{
// A small bound, so that a fuzzed size asks for no gigabytes.
constexpr std::uint64_t bound = std::uint64_t(1) << 22;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool ready = []
    {
        wxLog::EnableLogging(false);
        HeifPicture::Prepare();
        return true;
    }();
    (void)ready;
    if (!HeifPicture::Recognise(data, size))
        return 0;
    wxImage image;
    wxString cause, note;
    const bool decoded = HeifPicture::Decode(
        data, size, "fuzzed",
        [](std::uint32_t w, std::uint32_t h, wxString& why)
        {
            // On the square of the longest side: libheif holds a grid's
            // canvas to the declared sides one at a time, so a long thin
            // declared size could still ask for gigabytes, which the helper's
            // address-space limit stops and this process has none of.
            const std::uint64_t side = std::max(w, h);
            if (side * side <= bound)
                return true;
            why = "too large";
            return false;
        },
        image, cause, note);
    if (decoded != image.IsOk() || (!decoded && cause.empty()))
        __builtin_trap();
    if (decoded && std::uint64_t(image.GetWidth()) * image.GetHeight() > bound)
        __builtin_trap();
    return 0;
}
