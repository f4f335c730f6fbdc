// The decoding helper: reads one picture the user chose, in a process of
// its own, so that a decoder that crashes, hangs or swallows memory on a
// malformed file takes only this process down.
//
//   vlqimed-decoder PICTURE PREVIEW_BASE
//   vlqimed-decoder --wait      (then "PICTURE\0PREVIEW_BASE\0" on standard input)
//
// The second form starts ahead of need: the window keeps one waiting, with
// its libraries loaded, for the next picture the user opens.
//
// Writes the reply (DecodeReply), pixels included, and for an animation its
// composed frames, to standard output. It writes no file.

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <string>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "AnimationFrames.h"
#include "DecodeReply.h"
#include "DecoderLimits.h"
#include "DeepPnm.h"
#include "JpegSegments.h"
#include "Messages.h"
#include "PictureSize.h"
#include "UprightSrgb.h"

namespace
{
class CollectingLog : public wxLog
{
public:
    wxString text;

    // What the toolkit said since the last call, on one line.
    wxString Take()
    {
        wxLog::FlushActive();
        wxString said = text;
        said.Replace("\n", "; ");
        text.clear();
        return said;
    }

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
    // Nor does a crash handler the system pipes core dumps to.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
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

// Sends size bytes at data to fd, mapped into the pipe rather than copied
// into it when fd is a pipe: a photo's pixels are tens of megabytes. The
// pipe then refers to these pages until the window has read them, so the
// caller must leave them untouched, and not free them, from here on.
// Anything vmsplice refuses (no pipe, an older kernel) goes by write()
// from where it stopped.
bool SendPixels(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        iovec chunk = {const_cast<char*>(p), size};
        const ssize_t n = ::vmsplice(fd, &chunk, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return WriteAll(fd, p, size);
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The size the file declares, checked before anything is decoded: a
// picture past the bound the window accepts is refused at once, rather
// than decoded and copied in full only to be refused there.
bool WithinPixelBound(const wxString& path, std::uint32_t width, std::uint32_t height,
                      wxString& cause)
{
    if (std::uint64_t(width) * height <= std::uint64_t(DecodeReply::maxPixels))
        return true;
    const int megapixels = int(DecodeReply::maxPixels / 1000000);
    cause = Messages::Say(Messages::TooManyMegapixels, path, megapixels, width, height);
    return false;
}

// Decodes the chosen file by content. On failure cause holds one line, in
// both languages, that names why: the file cannot be read, is no picture
// the toolkit knows, or its decoder gave up on it. On success cause holds
// any warnings the decoder gave about what it read.
bool DecodeChosen(const wxString& path, wxImage& image, CollectingLog& log, wxString& cause)
{
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    {
        const wxString why =
            fd < 0 ? wxString(std::strerror(errno)) : wxString(std::strerror(EISDIR));
        if (fd >= 0)
            ::close(fd);
        cause = Messages::Say(Messages::CannotOpenBecause, path, why);
        return false;
    }
    wxFile file(fd); // owns fd
    wxFileInputStream in(file);
    // Two bytes a sample, which the toolkit's PNM handler reads as one.
    switch (DeepPnm::Read(in, std::uint64_t(DecodeReply::maxPixels), image, cause))
    {
    case DeepPnm::Result::NotDeep:
        break;
    case DeepPnm::Result::Malformed:
        cause = Messages::Say(Messages::Damaged, path, cause);
        return false;
    case DeepPnm::Result::EndsEarly:
        cause = Messages::Say(Messages::EndsEarly, path);
        return true;
    case DeepPnm::Result::Decoded:
        return true;
    }
    in.SeekI(0);
    bool known = false;
    for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node && !known;
         node = node->GetNext())
        known = static_cast<wxImageHandler*>(node->GetData())->CanRead(in);
    log.Take(); // what the sniffing said is no news
    if (!known)
    {
        cause = Messages::Say(Messages::NotAPicture, path);
        return false;
    }
    const bool decoded = image.LoadFile(in, wxBITMAP_TYPE_ANY, -1) && image.IsOk();
    const wxString said = log.Take();
    if (!decoded)
        cause = Messages::Say(Messages::Damaged, path, said);
    else if (!said.empty())
        cause = Messages::Say(Messages::WarningsReading, path, said);
    // The toolkit's JPEG decoder makes up the missing end of a file and
    // says nothing of it.
    if (decoded && image.GetType() == wxBITMAP_TYPE_JPEG && in.SeekI(0) == 0 &&
        JpegSegments::EndsEarly(in))
        cause << (cause.empty() ? "" : "\n") << Messages::Say(Messages::EndsEarly, path);
    return decoded;
}
// The request of a helper started ahead: two names, each ended by a NUL.
// False at end of input: the window closed without needing this helper.
bool ReadRequest(wxString& path, wxString& base)
{
    std::string request;
    char buffer[4096];
    // Two paths at most; anything longer is no request of the window's.
    while (std::count(request.begin(), request.end(), '\0') < 2 && request.size() < 65536)
    {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        request.append(buffer, size_t(n));
    }
    const size_t end = request.find('\0');
    if (end == std::string::npos || request.find('\0', end + 1) == std::string::npos)
        return false;
    path = wxString::FromUTF8(request.data(), end);
    base = wxString::FromUTF8(request.c_str() + end + 1);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    // As the toolkit's own main does: an assertion in a decoder of a release
    // build costs no stack trace and no report.
    wxDISABLE_DEBUG_SUPPORT();
    const bool waiting = argc == 2 && std::strcmp(argv[1], "--wait") == 0;
    if (argc != 3 && !waiting)
        return 2;
    LimitResources();
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    wxInitAllImageHandlers();
    CollectingLog* log = new CollectingLog;
    delete wxLog::SetActiveTarget(log);

    wxString path, base;
    if (!waiting)
    {
        path = wxString::FromUTF8(argv[1]);
        base = wxString::FromUTF8(argv[2]);
    }
    else if (!ReadRequest(path, base))
        return 0;

    DecodeReply::Reply reply;
    wxImage image;
    const PictureSize::Declared declared = PictureSize::FromFile(path.utf8_str());
    reply.decoded = (!declared.format ||
                     WithinPixelBound(path, declared.width, declared.height, reply.messages)) &&
                    DecodeChosen(path, image, *log, reply.messages);
    // A format whose header says nothing of its size is held to the same
    // bound once decoded, before any copy of it is written.
    if (reply.decoded && !WithinPixelBound(path, std::uint32_t(image.GetWidth()),
                                           std::uint32_t(image.GetHeight()), reply.messages))
    {
        reply.decoded = false;
        image = wxImage();
    }
    if (reply.decoded)
    {
        UprightSrgb::Apply(path, image);
        // Its only words are a warning about an unusable colour profile.
        const wxString fixes = log->Take();
        if (!fixes.empty())
            reply.messages << (reply.messages.empty() ? "" : "\n") << fixes;
        // An animation's frames, composed here from the file's bytes: the
        // window shows pixels and decodes nothing. Frames that cannot be
        // had leave the still first frame.
        wxFileInputStream picture(path);
        if (picture.IsOk())
            reply.animation = AnimationFrames::Compose(picture, image.GetType(), declared);
        log->Take(); // what the frames' decoder said is no news beside the picture
        reply.image = image;
    }

    const std::string header = DecodeReply::EncodeHeader(reply);
    bool sent = WriteAll(1, header.data(), header.size());
    if (!sent || !reply.decoded)
        return sent ? 0 : 1;
    const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
    sent = SendPixels(1, image.GetData(), pixels * 3) &&
           (!image.HasAlpha() || SendPixels(1, image.GetAlpha(), pixels));
    const std::string framesHeader = DecodeReply::EncodeFramesHeader(reply.animation);
    sent = sent && WriteAll(1, framesHeader.data(), framesHeader.size());
    for (const AnimationFrame& frame : reply.animation)
    {
        const wxImage& shown = frame.picture;
        const size_t canvas = size_t(shown.GetWidth()) * shown.GetHeight();
        sent = sent && SendPixels(1, shown.GetData(), canvas * 3) &&
               SendPixels(1, shown.GetAlpha(), canvas);
    }
    // The pipe may still refer to the pixels' pages, unread: returning would
    // free them, and free() writes into the first bytes of a block. Nothing
    // else is left to do: the log goes to nobody, and standard output is
    // written without a buffer.
    std::_Exit(sent ? 0 : 1);
}
