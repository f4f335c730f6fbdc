// libFuzzer target for what the window reads back from the decoding helper.
// A picture the helper decodes may, through a decoder bug, take the helper
// over; then its reply is the attacker's. Whatever bytes arrive, reading
// them must not crash the window or trust a size it did not check.

#include <cstdint>
#include <cstring>

#include "DecodeReply.h"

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
    if (DecodeReply::Read(fromPipe, reply, why) && reply.decoded)
    {
        // Whatever was accepted is a consistent image.
        const wxImage& image = reply.image;
        if (!image.IsOk() ||
            std::int64_t(image.GetWidth()) * image.GetHeight() > DecodeReply::maxPixels ||
            (reply.preview != DecodeReply::PreviewCopy::None &&
             reply.preview != DecodeReply::PreviewCopy::Animated))
            __builtin_trap();
    }
    return 0;
}
