// The decoding helper: reads one picture the user chose, in a process of
// its own, so that a decoder that crashes, hangs or swallows memory on a
// malformed file takes only this process down.
//
//   vlqimed-decoder PICTURE PREVIEW_BASE
//
// Writes the reply (DecodeReply) to standard output and, for a decoded
// picture, a lossless copy PREVIEW_BASE.{pnm,png,gif} for the preview pane.

#include <wx/anidecod.h>
#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "DecodeReply.h"
#include "DecoderLimits.h"
#include "UprightSrgb.h"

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

// The toolkit writes a GIF frame only from an image with a palette, of at
// most 256 colours.
wxImage WithPalette(const wxImage& image)
{
    wxImage reduced;
    wxPalette* palette = nullptr;
    if (!wxQuantize::Quantize(image, reduced, &palette, 256, nullptr,
                              wxQUANTIZE_FILL_DESTINATION_IMAGE))
        return wxImage();
    reduced.SetPalette(*palette);
    delete palette;
    return reduced;
}

// Every frame of an animated GIF or ANI, laid on a canvas of the
// animation's size the way a player shows them, written as an animated
// GIF the preview pane can play. False when there is nothing to animate.
bool WriteAnimation(const wxString& path, wxBitmapType type, const wxString& out)
{
    std::unique_ptr<wxAnimationDecoder> decoder;
    if (type == wxBITMAP_TYPE_GIF)
        decoder.reset(new wxGIFDecoder);
    else if (type == wxBITMAP_TYPE_ANI)
        decoder.reset(new wxANIDecoder);
    else
        return false;
    wxFileInputStream in(path);
    if (!in.IsOk() || !decoder->Load(in) || decoder->GetFrameCount() < 2)
        return false;

    const wxSize size = decoder->GetAnimationSize();
    wxImage canvas(size.x, size.y);
    wxImageArray frames;
    for (unsigned i = 0; i < decoder->GetFrameCount(); ++i)
    {
        wxImage frame;
        if (!decoder->ConvertToImage(i, &frame))
            return false;
        if (frame.HasAlpha())
            frame.ConvertAlphaToMask();
        const wxPoint at = decoder->GetFramePosition(i);
        canvas.Paste(frame, at.x, at.y);
        frames.Add(WithPalette(canvas));
        if (decoder->GetDisposalMethod(i) == wxANIM_TOBACKGROUND)
        {
            const wxSize fs = decoder->GetFrameSize(i);
            canvas.SetRGB(wxRect(at, fs), 255, 255, 255);
        }
    }
    const long delay = decoder->GetDelay(0);
    wxFileOutputStream file(out);
    return file.IsOk() &&
           wxGIFHandler().SaveAnimation(frames, &file, false, delay > 0 ? int(delay) : 100) &&
           file.Close();
}

// The lossless copy the window's preview pane shows instead of the file
// the user chose: its decoders then only ever read what this program wrote.
PreviewCopy WritePreviewCopy(const wxString& path, const wxImage& image, const wxString& base)
{
    const wxBitmapType type = image.GetType();
    if (WriteAnimation(path, type, base + ".gif"))
        return PreviewCopy::Animated;
    if (image.HasAlpha() || image.HasMask())
    {
        wxImage copy = image;
        // Fast rather than small: the copy lives only until the next Open.
        copy.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
        return copy.SaveFile(base + ".png", wxBITMAP_TYPE_PNG) ? PreviewCopy::Png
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
    reply.decoded = image.LoadFile(path, wxBITMAP_TYPE_ANY, -1) && image.IsOk();
    if (reply.decoded)
    {
        UprightSrgb::Apply(path, image);
        const wxBitmapType decodedAs = image.GetType();
        reply.preview = WritePreviewCopy(path, image, base);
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
