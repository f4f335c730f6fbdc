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

    auto reader = [](const std::string& src, size_t& at)
    {
        return [&src, &at](void* buffer, size_t n)
        {
            if (n > src.size() - at)
                return false;
            std::memcpy(buffer, src.data() + at, n);
            at += n;
            return true;
        };
    };
    size_t pipeAt = 0, copyAt = 0;
    DecodeReply::Reply reply;
    wxString why;
    if (DecodeReply::Read(reader(pipe, pipeAt), reader(copy, copyAt), reply, why) && reply.decoded)
    {
        // Whatever was accepted is a consistent image.
        const wxImage& image = reply.image;
        if (!image.IsOk() ||
            std::int64_t(image.GetWidth()) * image.GetHeight() > DecodeReply::maxPixels)
            __builtin_trap();
    }
    return 0;
}
