// libFuzzer target for WebP files as the decoding helper reads them: the
// declared size, then, within a small bound, the decode with its profile
// and animation. Whatever the bytes, it must not crash, and what it hands
// back must be what the window accepts: a picture of the declared size (an
// EXIF orientation is never applied), frames of one size with holes or cover
// and delays within the pane's bounds.

#include <wx/image.h>
#include <wx/log.h>

#include <cstdint>

#include "decode/DecoderLimits.h"
#include "helper/WebpPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool quiet = [] { return wxLog::EnableLogging(false); }();
    (void)quiet;
    if (!WebpPicture::Recognised(data, size))
        return 0;
    const WebpPicture::Declared declared = WebpPicture::Declare(data, size);
    // Far below the helper's own bound: a fuzzer's runs stay quick.
    if (!declared.readable || std::uint64_t(declared.width) * declared.height > (1u << 22))
        return 0;
    wxImage image;
    Animation animation;
    Messages::Id why = Messages::Count;
    AnimationFrames::Unplayed unplayed;
    const WebpPicture::Outcome outcome =
        WebpPicture::Decode(data, size, declared, "fuzzed", image, animation, unplayed, why);
    const bool decoded =
        outcome == WebpPicture::Outcome::Decoded || outcome == WebpPicture::Outcome::EndsEarly;
    if (decoded != image.IsOk() ||
        (outcome == WebpPicture::Outcome::Damaged && why == Messages::Count))
        __builtin_trap();
    if (!animation.empty() && unplayed != AnimationFrames::Unplayed::Plays)
        __builtin_trap();
    if (!decoded)
        return 0;
    const wxSize size0(int(declared.width), int(declared.height));
    if (image.GetSize() != size0)
        __builtin_trap();
    if (animation.size() == 1 || animation.size() > DecoderLimits::maxAnimationFrames)
        __builtin_trap();
    for (const AnimationFrame& frame : animation)
    {
        const wxImage& shown = frame.picture;
        if (shown.GetSize() != image.GetSize() || !shown.HasAlpha() ||
            frame.delayMs < DecoderLimits::minFrameDelayMs ||
            frame.delayMs > DecoderLimits::maxFrameDelayMs)
            __builtin_trap();
        const size_t pixels = size_t(shown.GetWidth()) * shown.GetHeight();
        for (size_t i = 0; i < pixels; ++i)
            if (shown.GetAlpha()[i] != 0 && shown.GetAlpha()[i] != 255)
                __builtin_trap();
    }
    return 0;
}
