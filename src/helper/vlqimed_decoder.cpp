// The decoding helper: reads one picture the user chose, in a process of
// its own, so that a decoder that crashes, hangs or swallows memory on a
// malformed file takes only this process down.
//
//   vlqimed-decoder --wait PID  (then a DecodeRequest on standard input;
//                                PID: the window that started it)
//   vlqimed-decoder PICTURE     (by hand: opens PICTURE itself, then as above)
//
// The first form starts ahead of need: the window keeps one waiting, with
// its libraries loaded, for the next picture the user opens. Whichever the
// form, the helper confines itself (Confinement) before it reads the first
// byte of the picture, and reads it only through the descriptor it got.
//
// Writes the reply (DecodeReply), pixels included, and for an animation its
// composed frames, to standard output. It writes no file.

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <string>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "helper/AnimationFrames.h"
#include "helper/Confinement.h"
#include "decode/DecodeRequest.h"
#include "decode/DecodeReply.h"
#include "decode/DecoderLimits.h"
#include "helper/DeepPnm.h"
#include "helper/HeifPicture.h"
#include "helper/JpegSegments.h"
#include "text/Messages.h"
#include "helper/PictureSize.h"
#include "helper/ReducedJpeg.h"
#include "helper/UprightSrgb.h"
#include "helper/WebpPicture.h"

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
bool WithinPixelBound(const wxString& name, std::uint32_t width, std::uint32_t height,
                      wxString& cause)
{
    if (std::uint64_t(width) * height <= std::uint64_t(DecodeReply::maxPixels))
        return true;
    const int megapixels = int(DecodeReply::maxPixels / 1000000);
    cause = Messages::Say(Messages::TooManyMegapixels, name, megapixels, width, height);
    return false;
}

// Decodes the picture from in by content. On failure cause holds one line,
// in both languages, that names why: the file is no picture the toolkit
// knows, or its decoder gave up on it. On success cause holds any warnings
// the decoder gave about what it read, and note what the status bar should
// say of a picture shown, but not whole.
bool DecodeChosen(wxInputStream& in, const wxString& name, wxImage& image, CollectingLog& log,
                  wxString& cause, wxString& note)
{
    // Two bytes a sample, which the toolkit's PNM handler reads as one.
    DeepPnm::Result deep;
    try
    {
        deep = DeepPnm::Read(in, std::uint64_t(DecodeReply::maxPixels), image, cause);
    }
    catch (const std::bad_alloc&)
    {
        image = wxImage();
        cause = Messages::Say(Messages::NoMemoryToOpen, name);
        return false;
    }
    switch (deep)
    {
    case DeepPnm::Result::NotDeep:
        break;
    case DeepPnm::Result::Malformed:
        cause = Messages::Say(Messages::Damaged, name, cause);
        return false;
    case DeepPnm::Result::EndsEarly:
        note = Messages::Say(Messages::EndsEarly);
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
        cause = Messages::Say(Messages::NotAPicture, name);
        return false;
    }
    const bool decoded = image.LoadFile(in, wxBITMAP_TYPE_ANY, -1) && image.IsOk();
    const wxString said = log.Take();
    if (!decoded)
        cause = Messages::Say(Messages::Damaged, name, said);
    else if (!said.empty())
        cause = Messages::Say(Messages::WarningsReading, name, said);
    // The toolkit's JPEG decoder makes up the missing end of a file and
    // says nothing of it.
    if (decoded && image.GetType() == wxBITMAP_TYPE_JPEG && in.SeekI(0) == 0 &&
        JpegSegments::EndsEarly(in))
        note = Messages::Say(Messages::EndsEarly);
    return decoded;
}

// The file's bytes, mapped rather than copied: the metadata readers want
// the whole file in memory, and touch only the pages that hold it.
class MappedFile
{
public:
    MappedFile(int fd, std::uint64_t size)
    {
        if (size == 0 || size > SIZE_MAX)
            return;
        void* at = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED)
            return;
        m_data = static_cast<const unsigned char*>(at);
        m_size = size_t(size);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<unsigned char*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
};

// A WebP file, which the toolkit does not read: its declared size is held
// to the bound before libwebp decodes it from the mapped bytes.
bool DecodeWebp(const MappedFile& bytes, const wxString& name, wxImage& image,
                DecodeReply::Reply& reply)
{
    const WebpPicture::Declared declared = WebpPicture::Declare(bytes.Data(), bytes.Size());
    Messages::Id why = Messages::WebpMalformed;
    AnimationFrames::Unplayed unplayed = AnimationFrames::Unplayed::Plays;
    if (declared.readable &&
        !WithinPixelBound(name, declared.width, declared.height, reply.messages))
        return false;
    switch (declared.readable ? WebpPicture::Decode(bytes.Data(), bytes.Size(), declared, name,
                                                    image, reply.animation, unplayed, why)
                              : WebpPicture::Outcome::Damaged)
    {
    case WebpPicture::Outcome::Decoded:
        reply.note = AnimationFrames::Note(unplayed);
        return true;
    case WebpPicture::Outcome::EndsEarly:
        reply.note = Messages::Say(Messages::EndsEarly);
        return true;
    case WebpPicture::Outcome::NoMemory:
        reply.messages = Messages::Say(Messages::NoMemoryToOpen, name);
        return false;
    case WebpPicture::Outcome::Damaged:
        break;
    }
    reply.messages = Messages::SayBecause(Messages::Damaged, name, why);
    return false;
}

// A HEIF or AVIF file, by its content, decoded by its own decoder, which
// turns it upright and into sRGB itself. False, with reply untouched, for
// any other file.
bool DecodedAsHeif(int fd, std::uint64_t size, const wxString& name, CollectingLog& log,
                   DecodeReply::Reply& reply)
{
    // Its file-type box, at the start: only a HEIF file is mapped here.
    unsigned char head[512];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got <= 0 || !HeifPicture::Recognise(head, size_t(got)))
        return false;
    const MappedFile bytes(fd, size);
    wxImage image;
    reply.decoded = HeifPicture::Decode(
        bytes.Data(), bytes.Size(), name,
        [&name](std::uint32_t w, std::uint32_t h, wxString& cause)
        { return WithinPixelBound(name, w, h, cause); },
        image, reply.messages, reply.note);
    // Its only words are a warning about an unusable colour profile.
    const wxString fixes = log.Take();
    if (reply.decoded && !fixes.empty())
        reply.messages << (reply.messages.empty() ? "" : "\n") << fixes;
    if (reply.decoded)
    {
        reply.image = image;
        reply.fullSize = image.GetSize();
    }
    return true;
}

// A JPEG the caller shrinks anyway, decoded by libjpeg's own reduction as
// far as request allows, then turned upright and into sRGB as the full
// decode would be. False, having told nothing, when the full decode is to
// be done instead: no reduction fits, or anything about the file is in
// doubt (its words are then the full decode's).
bool DecodedReduced(const MappedFile& bytes, const PictureSize::Declared& declared,
                    const DecodeRequest::Reduction& request, const wxString& name,
                    CollectingLog& log, wxImage& image, DecodeReply::Reply& reply)
{
    // Asked whole, the caller has had its answer that this one does not
    // reduce: trying again would only decode it once more.
    if (!bytes.Data() || !declared.format || std::strcmp(declared.format, "JPEG") != 0 ||
        request == DecodeRequest::Reduction() || request.whole)
        return false;
    const UprightSrgb::PhotoMetadata metadata =
        UprightSrgb::ReadMetadata(bytes.Data(), bytes.Size());
    const bool turned = metadata.orientation >= 5;
    const wxSize full(int(turned ? declared.height : declared.width),
                      int(turned ? declared.width : declared.height));
    const int denominator = ReducedJpeg::Denominator(full.x, full.y, request);
    wxImage reduced;
    wxSize stored;
    if (denominator == 1 ||
        !ReducedJpeg::Decode(bytes.Data(), bytes.Size(), denominator,
                             std::uint64_t(DecodeReply::maxPixels), reduced, stored))
        return false;
    // The reduction was chosen for the size the header walk declared: what
    // libjpeg read must be that size, or another reduction might fit.
    if (stored != wxSize(int(declared.width), int(declared.height)))
        return false;
    log.Take();
    UprightSrgb::Apply(reduced, wxBITMAP_TYPE_JPEG, metadata, wxFileName(name).GetFullName());
    // Its only words are a warning about an unusable colour profile.
    reply.messages = log.Take();
    reply.fullSize = turned ? wxSize(stored.y, stored.x) : stored;
    image = reduced;
    return true;
}

// The job of a helper started by hand: the picture it was named.
bool OpenNamed(const char* path, DecodeRequest::Request& request)
{
    request.kind = DecodeRequest::Kind::Decode;
    request.name = path;
    request.picture = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    return request.picture >= 0;
}
} // namespace

int main(int argc, char** argv)
{
    // As the toolkit's own main does: an assertion in a decoder of a release
    // build costs no stack trace and no report.
    wxDISABLE_DEBUG_SUPPORT();
    const bool waiting = argc >= 2 && std::strcmp(argv[1], "--wait") == 0;
    if (argc != (waiting ? 3 : 2))
        return 2;
    // A helper outlives no window: it dies with the one that started it, and
    // ends at once if that one died before the wish was made.
    if (waiting && (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
                    std::to_string(::getppid()) != argv[2]))
        std::_Exit(0);
    LimitResources();
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    wxInitAllImageHandlers();
    HeifPicture::Prepare();
    CollectingLog* log = new CollectingLog;
    delete wxLog::SetActiveTarget(log);
    // The C library reads the time zone once, here, not from a confined
    // process that may open nothing.
    ::tzset();

    DecodeRequest::Request request;
    DecodeReply::Reply reply;
    if (waiting ? !DecodeRequest::Receive(STDIN_FILENO, request) : !OpenNamed(argv[1], request))
    {
        if (waiting)
            return 0; // the window closed without needing this helper
        reply.messages = Messages::Say(Messages::CannotOpenBecause, wxString(argv[1]),
                                       wxString(std::strerror(errno)));
    }
    // Only words for the messages; never opened.
    const wxString name = wxString::FromUTF8(request.name.data(), request.name.size());

    std::string why;
    struct stat st;
    if (request.picture < 0)
    {
        // the reason is told already
    }
    else if (!Confinement::Enter(why))
        reply.messages = Messages::Say(Messages::DecoderNotConfined, name, wxString(why));
    else if (request.kind == DecodeRequest::Kind::ReportConfinement)
    {
        const std::string report = Confinement::Report(request.picture);
        std::_Exit(WriteAll(STDOUT_FILENO, report.data(), report.size()) ? 0 : 1);
    }
    else if (::fstat(request.picture, &st) != 0 || !S_ISREG(st.st_mode))
        reply.messages = Messages::Say(Messages::NotAFile, name);
    else if (::lseek(request.picture, 0, SEEK_SET) != 0)
        reply.messages =
            Messages::Say(Messages::CannotOpenBecause, name, wxString(std::strerror(errno)));

    wxImage image;
    // Asked for a picture reduced: a JPEG libjpeg reduces is decoded here;
    // anything else is decoded whole below or, when not wanted whole,
    // answered with the size its file declares.
    bool reduced = false;
    if (reply.messages.empty() && !(request.reduction == DecodeRequest::Reduction()))
    {
        const PictureSize::Declared declared = PictureSize::FromDescriptor(request.picture);
        reduced = declared.format &&
                  WithinPixelBound(name, declared.width, declared.height, reply.messages) &&
                  DecodedReduced(MappedFile(request.picture, std::uint64_t(st.st_size)), declared,
                                 request.reduction, name, *log, image, reply);
        if (reduced)
        {
            reply.decoded = true;
            reply.image = image;
        }
        else if (reply.messages.empty() && !request.reduction.whole)
        {
            reply.declined = true;
            if (declared.format)
                reply.fullSize = wxSize(int(declared.width), int(declared.height));
        }
    }
    if (reduced || reply.declined || !reply.messages.empty())
    {
        // done, or refused
    }
    else if (DecodedAsHeif(request.picture, std::uint64_t(st.st_size), name, *log, reply))
        image = reply.image;
    else
    {
        wxFile file(request.picture); // owns the descriptor
        wxFileInputStream in(file);
        const PictureSize::Declared declared = PictureSize::FromDescriptor(request.picture);
        unsigned char head[12];
        if (::pread(request.picture, head, sizeof head, 0) == ssize_t(sizeof head) &&
            WebpPicture::Recognised(head, sizeof head))
            reply.decoded = DecodeWebp(MappedFile(request.picture, std::uint64_t(st.st_size)), name,
                                       image, reply);
        else
            reply.decoded =
                (!declared.format ||
                 WithinPixelBound(name, declared.width, declared.height, reply.messages)) &&
                DecodeChosen(in, name, image, *log, reply.messages, reply.note);
        // A format whose header says nothing of its size is held to the same
        // bound once decoded, before any copy of it is made.
        if (reply.decoded && !WithinPixelBound(name, std::uint32_t(image.GetWidth()),
                                               std::uint32_t(image.GetHeight()), reply.messages))
        {
            reply.decoded = false;
            image = wxImage();
        }
        if (reply.decoded)
        {
            const MappedFile bytes(request.picture, std::uint64_t(st.st_size));
            UprightSrgb::Apply(bytes.Data(), bytes.Size(), name, image);
            // Its only words are a warning about an unusable colour profile.
            const wxString fixes = log->Take();
            if (!fixes.empty())
                reply.messages << (reply.messages.empty() ? "" : "\n") << fixes;
            // An animation's frames, composed here from the file's bytes: the
            // window shows pixels and decodes nothing. Frames that cannot be
            // had leave the still first frame, and the status bar says why.
            AnimationFrames::Unplayed unplayed = AnimationFrames::Unplayed::Plays;
            if (!request.reduction.frames)
                reply.animation.clear(); // a WebP's came with its pixels
            else if (reply.animation.empty())
                reply.animation =
                    AnimationFrames::Compose(in, image.GetType(), declared, &unplayed);
            if (reply.note.empty())
                reply.note = AnimationFrames::Note(unplayed);
            log->Take(); // what the frames' decoder said is no news beside the picture
            reply.image = image;
            reply.fullSize = image.GetSize();
        }
    }

    const std::string header = DecodeReply::EncodeHeader(reply);
    bool sent = WriteAll(STDOUT_FILENO, header.data(), header.size());
    if (!sent || !reply.decoded)
        std::_Exit(sent ? 0 : 1);
    const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
    sent = SendPixels(STDOUT_FILENO, image.GetData(), pixels * 3) &&
           (!image.HasAlpha() || SendPixels(STDOUT_FILENO, image.GetAlpha(), pixels));
    const std::string framesHeader = DecodeReply::EncodeFramesHeader(reply.animation);
    sent = sent && WriteAll(STDOUT_FILENO, framesHeader.data(), framesHeader.size());
    for (const AnimationFrame& frame : reply.animation)
    {
        const wxImage& shown = frame.picture;
        const size_t canvas = size_t(shown.GetWidth()) * shown.GetHeight();
        sent = sent && SendPixels(STDOUT_FILENO, shown.GetData(), canvas * 3) &&
               SendPixels(STDOUT_FILENO, shown.GetAlpha(), canvas);
    }
    // The pipe may still refer to the pixels' pages, unread: returning would
    // free them, and free() writes into the first bytes of a block. Nothing
    // else is left to do: the log goes to nobody, and standard output is
    // written without a buffer.
    std::_Exit(sent ? 0 : 1);
}
