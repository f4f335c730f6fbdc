// libFuzzer target for what the window reads back from the decoding helper.
// A picture the helper decodes may, through a decoder bug, take the helper
// over; then its reply is the attacker's. Whatever bytes arrive, reading
// them must not crash the window or trust a size it did not check.

#include <cstdint>
#include <cstring>

#include "decode/DecodeReply.h"
#include "decode/DecoderLimits.h"
#include "scale/ScaleMath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    size_t at = 0;
    auto fromPipe = [&](void* buffer, size_t n)
    {
        if (n > size - at)
            return false;
        std::memcpy(buffer, data + at, n);
        at += n;
        return true;
    };
    DecodeReply::Reply reply;
    Messages::Id why = Messages::ReplyMissing;
    const bool read = DecodeReply::Read(fromPipe, reply, why);
    // A note for the status bar stays the one short line it may be.
    if (read && reply.note.utf8_str().length() > DecodeReply::maxNoteBytes)
        __builtin_trap();
    if (read && reply.decoded)
    {
        // Whatever was accepted is a consistent image, and frames the pane
        // can play: two or more of one size within the display's bound and
        // the budget, with delays in range.
        const wxImage& image = reply.image;
        if (!image.IsOk() ||
            std::int64_t(image.GetWidth()) * image.GetHeight() > DecodeReply::maxPixels)
            __builtin_trap();
        // The full size holds the picture and stays within the bound.
        if (reply.fullSize.x < image.GetWidth() || reply.fullSize.y < image.GetHeight() ||
            std::int64_t(reply.fullSize.x) * reply.fullSize.y > DecodeReply::maxPixels)
            __builtin_trap();
        const Animation& frames = reply.animation;
        if (frames.size() == 1 || frames.size() > DecoderLimits::maxAnimationFrames)
            __builtin_trap();
        for (const AnimationFrame& frame : frames)
        {
            const wxImage& shown = frame.picture;
            if (!shown.IsOk() || !shown.HasAlpha() ||
                shown.GetSize() != frames.front().picture.GetSize() ||
                !ScaleMath::FitsShown(shown.GetWidth(), shown.GetHeight()) ||
                frame.delayMs < DecoderLimits::minFrameDelayMs ||
                frame.delayMs > DecoderLimits::maxFrameDelayMs)
                __builtin_trap();
        }
        if (!frames.empty() && std::uint64_t(frames.size()) *
                                       std::uint64_t(frames.front().picture.GetWidth()) *
                                       std::uint64_t(frames.front().picture.GetHeight()) >
                                   DecoderLimits::animationBudget)
            __builtin_trap();
    }
    return 0;
}
