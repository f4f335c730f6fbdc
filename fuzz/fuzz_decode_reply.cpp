// libFuzzer target for what the window reads back from the decoding helper.
// A picture the helper decodes may, through a decoder bug, take the helper
// over; then its reply is the attacker's. Whatever bytes arrive, reading
// them must not crash the window or trust a size it did not check.
//
// The first byte splits the input: the pipe's bytes, then those of the
// helper's PNM copy.

#include <cstdint>
#include <cstring>
#include <string>

#include "DecodeReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t split = std::min<size_t>(size - 1, size_t(data[0]) * 64);
    const std::string pipe(reinterpret_cast<const char*>(data + 1), split);
    const std::string copy(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);

    size_t pipeAt = 0;
    auto fromPipe = [&](void* buffer, size_t n)
    {
        if (n > pipe.size() - pipeAt)
            return false;
        std::memcpy(buffer, pipe.data() + pipeAt, n);
        pipeAt += n;
        return true;
    };
    // The copy must hold exactly the announced pixels.
    auto fromCopy = [&](void* rgb, int w, int h)
    {
        if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) * 3 != copy.size())
            return false;
        std::memcpy(rgb, copy.data(), copy.size());
        return true;
    };
    DecodeReply::Reply reply;
    wxString why;
    if (DecodeReply::Read(fromPipe, fromCopy, reply, why) && reply.decoded)
    {
        // Whatever was accepted is a consistent image.
        const wxImage& image = reply.image;
        if (!image.IsOk() ||
            std::int64_t(image.GetWidth()) * image.GetHeight() > DecodeReply::maxPixels)
            __builtin_trap();
    }
    return 0;
}
