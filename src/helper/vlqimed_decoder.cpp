// The decoding helper: reads one picture the user chose, in a process of
// its own, so that a decoder that crashes, hangs or swallows memory on a
// malformed file takes only this process down.
//
//   vlqimed-decoder PICTURE PREVIEW_BASE
//
// Writes the reply (DecodeReply) to standard output and, for a decoded
// picture, a lossless copy PREVIEW_BASE.{pnm,png,gif} for the preview pane.

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include "AnimationCopy.h"
#include "DecodeReply.h"
#include "DecoderLimits.h"
#include "PictureSize.h"

using DecodeReply::PreviewCopy;

namespace
{
class CollectingLog : public wxLog
{
public:
    wxString text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            text << (text.empty() ? "" : "\n") << msg;
    }
};

void LimitResources()
{
    const rlimit cpu = {DecoderLimits::cpuSeconds, DecoderLimits::cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    // A decoder that crashes leaves no core file in the user's folder.
    const rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for itself, so a
    // sanitizer build runs the helper without this one bound.
    const rlim_t bytes = DecoderLimits::addressSpaceBytes;
    const rlimit memory = {bytes, bytes};
    setrlimit(RLIMIT_AS, &memory);
#endif
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The size the file declares, checked before anything is decoded: a
// picture past the bound the window accepts is refused at once, rather
// than decoded and copied in full only to be refused there.
bool WithinPixelBound(const wxString& path, const PictureSize::Declared& declared)
{
    if (!declared.format || declared.Pixels() <= std::uint64_t(DecodeReply::maxPixels))
        return true;
    const int megapixels = int(DecodeReply::maxPixels / 1000000);
    wxLogError(L"\"%s\" is larger than %d megapixels (%u x %u pixels) and is not opened - "
               L"\"%s\" è più grande di %d megapixel (%u x %u pixel) e non viene aperto",
               path, megapixels, declared.width, declared.height, path, megapixels, declared.width,
               declared.height);
    return false;
}

// The lossless copy the window's preview pane shows instead of the file
// the user chose: its decoders then only ever read what this program wrote.
PreviewCopy WritePreviewCopy(const wxString& path, wxImage& image,
                             const PictureSize::Declared& declared, const wxString& base)
{
    const wxBitmapType type = image.GetType();
    if (WriteAnimationCopy(path, type, declared, base + ".gif"))
        return PreviewCopy::Animated;
    if (image.HasAlpha() || image.HasMask())
    {
        // Fast rather than small: the copy lives only until the next Open.
        // Set on the image itself: on a copy, the option would un-share
        // and so duplicate every pixel.
        image.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
        return image.SaveFile(base + ".png", wxBITMAP_TYPE_PNG) ? PreviewCopy::Png
                                                                : PreviewCopy::None;
    }
    // Raw PNM: written and read back faster than any other format the
    // toolkit knows, several times faster than a BMP.
    return image.SaveFile(base + ".pnm", wxBITMAP_TYPE_PNM) ? PreviewCopy::Pnm : PreviewCopy::None;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    LimitResources();
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    wxInitAllImageHandlers();
    CollectingLog* log = new CollectingLog;
    delete wxLog::SetActiveTarget(log);

    const wxString path = wxString::FromUTF8(argv[1]);
    const wxString base = wxString::FromUTF8(argv[2]);

    DecodeReply::Reply reply;
    wxImage image;
    const PictureSize::Declared declared = PictureSize::FromFile(argv[1]);
    reply.decoded = WithinPixelBound(path, declared) &&
                    image.LoadFile(path, wxBITMAP_TYPE_ANY, -1) && image.IsOk();
    if (reply.decoded)
    {
        const wxBitmapType decodedAs = image.GetType();
        reply.preview = WritePreviewCopy(path, image, declared, base);
        image.SetType(decodedAs); // writing the copy set it to the copy's format
        if (reply.preview == PreviewCopy::None)
            reply.decoded = false; // the reason is in the log
        else
            reply.image = image;
    }
    wxLog::FlushActive();
    reply.messages = log->text;

    // A PNM copy already holds the pixels as they are in memory: the window
    // reads them from there rather than through the pipe a second time.
    const bool inCopy = reply.decoded && reply.preview == PreviewCopy::Pnm;
    const std::string header = DecodeReply::EncodeHeader(reply, inCopy);
    bool sent = WriteAll(1, header.data(), header.size());
    if (sent && reply.decoded)
    {
        const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
        sent = (inCopy || WriteAll(1, image.GetData(), pixels * 3)) &&
               (!image.HasAlpha() || WriteAll(1, image.GetAlpha(), pixels));
    }
    return sent ? 0 : 1;
}
