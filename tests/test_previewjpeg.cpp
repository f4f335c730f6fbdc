// The preview JPEG made on the encoder's thread and decoded as it comes:
// the file and the picture are exactly what encoding and then decoding
// give, and a failure says so instead of handing back a partial picture.

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/mstream.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sys/resource.h>

#include "encode/PreviewJpeg.h"
#include "test_support.h"

// Every allocation of this binary goes through here, so that on the
// encoder's thread the first allocation of a string longer than a given
// length (and shorter than twice its size, as a string grows) can be made
// to fail.
namespace
{
std::atomic<size_t> failOnEncoderThread{0};

bool OnEncoderThread()
{
    char name[16] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "preview-jpeg") == 0;
}
} // namespace

void* operator new(size_t size)
{
    size_t failing = failOnEncoderThread.load();
    if (failing != 0 && size > failing && size <= 2 * failing + 32 && OnEncoderThread() &&
        failOnEncoderThread.compare_exchange_strong(failing, 0))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The pair is malloc and free, which the compiler cannot see here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace
{
class PreviewJpegTest : public ScratchFolderTest
{
};

wxImage Decoded(const std::string& jpeg)
{
    wxMemoryInputStream in(jpeg.data(), jpeg.size());
    return wxImage(in, wxBITMAP_TYPE_JPEG);
}

bool SamePixels(const wxImage& a, const wxImage& b)
{
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
}
} // namespace

TEST_F(PreviewJpegTest, WritesAndShowsWhatEncodingAndDecodingGive)
{
    const struct
    {
        int w, h;
        bool alpha;
        int quality, dpi, dpiX, dpiY; // 0: no such option
    } cases[] = {
        {1, 1, false, 90, 0, 0, 0},       {7, 5, false, 90, 0, 0, 0},
        {1, 900, false, 90, 0, 0, 0},     {900, 1, false, 75, 0, 0, 0},
        {333, 211, true, 90, 0, 0, 0},    {64, 48, false, 0, 0, 0, 0},
        {1201, 803, false, 90, 0, 0, 0}, // many of the encoder's chunks
        {500, 375, false, 90, 300, 0, 0}, {41, 29, false, 90, 0, 118, 59},
    };
    const std::thread::id caller = std::this_thread::get_id();
    unsigned seed = 40;
    for (int round = 0; round < 2; ++round) // the encoder's thread is used again
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " round " << round);
            wxImage picture = PhotoLike(c.w, c.h, ++seed, c.alpha);
            if (c.quality)
                picture.SetOption(wxIMAGE_OPTION_QUALITY, c.quality);
            if (c.dpi)
                picture.SetOption(wxIMAGE_OPTION_RESOLUTION, c.dpi);
            if (c.dpiX)
            {
                picture.SetOption(wxIMAGE_OPTION_RESOLUTIONX, c.dpiX);
                picture.SetOption(wxIMAGE_OPTION_RESOLUTIONY, c.dpiY);
                picture.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_CM);
            }
            const wxImage before = picture.Copy();
            const std::string expected =
                EncodeJpeg(picture, c.quality ? c.quality : 75); // the writer's own default
            int calls = 0;
            const wxString path = In("preview.jpg");
            const StoredPreview stored =
                StorePreviewJpeg(picture, path,
                                 [&]
                                 {
                                     ++calls;
                                     EXPECT_EQ(std::this_thread::get_id(), caller);
                                 });
            const wxImage& shown = stored.shown;
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(stored.written);
            EXPECT_EQ(stored.error, 0);
            ASSERT_EQ(ReadAll(path), expected) << "the file holds the toolkit's JPEG";
            EXPECT_TRUE(SamePixels(shown, Decoded(expected))) << "the pane shows that file";
            EXPECT_FALSE(shown.HasAlpha());
            EXPECT_TRUE(SamePixels(picture, before)) << "the picture is left alone";
            EXPECT_EQ(picture.HasAlpha(), c.alpha);
        }
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PreviewJpegTest, AFailureGivesNoPictureItsReasonAndLogsNothing)
{
    const wxImage picture = PhotoLike(120, 80, 7);
    ASSERT_TRUE(wxFileName::Mkdir(In("a folder"), 0700));
    const struct
    {
        const char* what;
        wxString path;
        wxImage picture;
        int error;
    } cases[] = {
        {"a folder in the way", In("a folder"), picture, EISDIR},
        {"no such folder", In("gone/preview.jpg"), picture, ENOENT},
        {"no picture", In("none.jpg"), wxImage(), EINVAL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int calls = 0;
        const StoredPreview stored = StorePreviewJpeg(c.picture, c.path, [&] { ++calls; });
        EXPECT_FALSE(stored.shown.IsOk()) << "no picture of a file that was not written";
        EXPECT_FALSE(stored.written);
        EXPECT_EQ(stored.error, c.error);
        EXPECT_EQ(calls, 1) << "the caller's work is done all the same";
    }
    EXPECT_TRUE(wxDirExists(In("a folder")));
    EXPECT_FALSE(wxFileExists(In("none.jpg"))) << "nothing written for nothing";
    EXPECT_TRUE(log.Empty()) << "the caller says what went wrong: " << log.Problems();
}

TEST_F(PreviewJpegTest, LeavingByAnExceptionWaitsForTheEncoder)
{
    // The picture is a temporary, gone as soon as the call is left: the
    // encoder must be through with its pixels by then.
    const wxString path = In("thrown.jpg");
    EXPECT_THROW(StorePreviewJpeg(PhotoLike(2400, 1600, 12), path,
                                  [] { throw std::runtime_error("meanwhile failed"); }),
                 std::runtime_error);
    EXPECT_EQ(ReadAll(path), EncodeJpeg(PhotoLike(2400, 1600, 12), 75)) << "written whole";
}

TEST_F(PreviewJpegTest, AWriteStoppedHalfwayLeavesTheLastPreviewAsItWas)
{
    const wxString path = In("preview.jpg");
    ASSERT_TRUE(StorePreviewJpeg(PhotoLike(50, 40, 3), path).written);
    const std::string last = ReadAll(path);
    // A limit on file sizes stops the next write part of the way, as a full
    // disk would.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const StoredPreview stored = StorePreviewJpeg(PhotoLike(900, 700, 4), path);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(stored.written);
    EXPECT_EQ(stored.error, EFBIG);
    EXPECT_FALSE(stored.shown.IsOk());
    EXPECT_EQ(ReadAll(path), last) << "the last preview is whole";
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files);
    EXPECT_EQ(files.size(), 1u) << "no part of the new one is left behind";
}

// The decoder sleeps for a batch of bytes at a time and wakes for it
// however the bytes come: fed in steps across several batches, each step
// once it has read all before, it sleeps and wakes again each time and
// still decodes exactly what the whole JPEG gives.
TEST_F(PreviewJpegTest, TheDecoderWaitsForTheEncoderAsOftenAsTheBytesComeInSteps)
{
    const std::string jpeg = EncodeJpeg(PhotoLike(2403, 1607, 21), 95);
    const wxImage whole = Decoded(jpeg);
    const size_t batch = PreviewDecoderBatch();
    ASSERT_GT(jpeg.size(), 5 * batch) << "too small a JPEG to come in steps";
    const struct
    {
        const char* what;
        std::vector<size_t> steps;
        int atLeast;  // sleeps
        size_t after; // bytes past the end marker
    } cases[] = {
        {"a batch at a time", {batch, batch, batch, batch}, 5, 0},
        {"a byte short of, then at, a batch", {batch - 1, 1, batch, batch + 1, 2 * batch}, 5, 0},
        {"small steps, then past a batch", {100, 7, 3000, batch, 5, batch + 333}, 4, 0},
        {"the header, then everything", {20, jpeg.size()}, 2, 0},
        // Read with the end marker: the decoder is done without sleeping again.
        {"the header, then everything and more past its end", {20, jpeg.size() + 9000}, 1, 9000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const SteppedFeed fed = DecodeFedInSteps(jpeg + std::string(c.after, '\x5A'), c.steps);
        EXPECT_FALSE(fed.stalled) << "the decoder neither woke nor slept again";
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  4.0);
        EXPECT_TRUE(SamePixels(fed.shown, whole));
        EXPECT_GE(fed.waits, c.atLeast);
    }
}

TEST_F(PreviewJpegTest, NoMemoryOnTheEncodersThreadIsAFailureNotTheProgramsEnd)
{
    // A name long enough to be allocated, of a length nothing else there
    // asks for: the encoder's thread names the part file beside it.
    const wxString folder = In(wxString('q', 150)) + "/" + wxString('r', 150);
    ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
    const wxString path = folder + "/preview.jpg";
    const wxImage picture = PhotoLike(97, 61, 5);
    // The thread exists once a first preview has been made.
    ASSERT_TRUE(StorePreviewJpeg(picture, In("first.jpg")).written);

    failOnEncoderThread = std::string(path.fn_str()).size();
    const StoredPreview failed = StorePreviewJpeg(picture, path);
    EXPECT_EQ(failOnEncoderThread.load(), 0u) << "the allocation was never asked for";
    failOnEncoderThread = 0;
    EXPECT_FALSE(failed.written);
    EXPECT_EQ(failed.error, ENOMEM);
    EXPECT_FALSE(failed.shown.IsOk());
    EXPECT_FALSE(wxFileExists(path));

    // The thread goes on with the next preview.
    const StoredPreview next = StorePreviewJpeg(picture, path);
    EXPECT_TRUE(next.written);
    EXPECT_TRUE(next.shown.IsOk());
}
