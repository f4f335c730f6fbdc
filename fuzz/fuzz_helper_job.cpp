// libFuzzer target for the decoding helper's whole way with a picture, as a
// confined helper takes it: the picture's descriptor in (a file in memory),
// sniffed by content, its declared size checked, decoded by the toolkit's
// handlers (GIF, TIFF, PNG, BMP, ICO, CUR, ANI, PCX, TGA, XPM, PNM, JPEG),
// by the deep PNM reader or the HEIF and WebP decoders, turned upright and
// into sRGB, an animation's frames composed; the reply out, read back as
// the window reads it. Whatever the bytes, nothing may crash, and a reply
// the helper sends must be one the window accepts, of the picture decoded.
// The input's length picks the request: the window's (the picture whole,
// with its frames) or the batch's (reduced where a decoder can, no frames).
// The toolkit's decoders crash on some files (its GIF decoder, its ANI
// decoder taking a file's frame sequence as unchecked indices): the helper
// dies of those alone, so the test command runs this target past crashes
// and fails only on one outside the toolkit.

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "decode/DecodeReply.h"
#include "decode/DecodeRequest.h"
#include "helper/HeifPicture.h"
#include "helper/HelperJob.h"
#include "helper/PictureSize.h"

namespace
{
struct Toolkit
{
    CollectingLog* log = new CollectingLog;
    Toolkit()
    {
        wxInitialize();
        wxInitAllImageHandlers();
        HeifPicture::Prepare();
        delete wxLog::SetActiveTarget(log);
    }
};

bool WriteAll(int fd, const std::uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static Toolkit toolkit;
    const int picture = ::memfd_create("picture", MFD_CLOEXEC);
    const int out = ::memfd_create("reply", MFD_CLOEXEC);
    if (picture < 0 || out < 0 || !WriteAll(picture, data, size))
        __builtin_trap();
    // Far below the helper's own bound, so that a fuzzer's runs stay quick.
    const PictureSize::Declared declared = PictureSize::FromDescriptor(picture);
    if (declared.format && std::uint64_t(declared.width) * declared.height > (1u << 20))
    {
        ::close(picture);
        ::close(out);
        return 0;
    }
    DecodeRequest::Request request;
    request.name = "fuzzed";
    request.picture = picture; // the job closes it
    if (size % 2)
    {
        request.reduction.minWidth = 8;
        request.reduction.minPercent = 0;
        request.reduction.frames = false;
        request.reduction.whole = false;
    }
    DecodeReply::Reply sent;
    wxImage image;
    if (!AnswerJob(request, *toolkit.log, sent, image, out))
        __builtin_trap(); // a file in memory takes every byte
    toolkit.log->Take();

    // Read back as the window reads the pipe.
    if (::lseek(out, 0, SEEK_SET) != 0)
        __builtin_trap();
    auto fromPipe = [out](void* buffer, size_t n)
    {
        char* at = static_cast<char*>(buffer);
        while (n > 0)
        {
            const ssize_t got = ::read(out, at, n);
            if (got <= 0)
                return false;
            at += got;
            n -= size_t(got);
        }
        return true;
    };
    DecodeReply::Reply read;
    Messages::Id why = Messages::ReplyMissing;
    const bool whole = DecodeReply::Read(fromPipe, read, why);
    ::close(out);
    // What the helper sends, the window takes, as it was sent.
    if (!whole || read.decoded != sent.decoded || read.declined != sent.declined ||
        read.messages != sent.messages)
        __builtin_trap();
    if (sent.decoded &&
        (read.image.GetSize() != image.GetSize() || read.animation.size() != sent.animation.size()))
        __builtin_trap();
    if (sent.decoded && !image.IsOk())
        __builtin_trap();
    return 0;
}
