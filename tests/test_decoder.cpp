// The decoding helper and what the window accepts from it.

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/gifdecod.h>
#include <wx/filename.h>
#include <wx/anidecod.h> // wxImageArray
#include <wx/imaggif.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <lcms2.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/AnimationFrames.h"
#include "decode/DecodeReply.h"
#include "decode/DecoderLimits.h"
#include "decode/DecoderClient.h"
#include "helper/HeifPicture.h"
#include "heif_files.h"
#include "text/Messages.h"
#include "helper/PictureSize.h"
#include "helper/UprightSrgb.h"
#include "helper/WebpPicture.h"
#include "test_support.h"
#include "photo_files.h"
#include "untrusted_files.h"

namespace
{
// Tests that run a real helper process share this fixture. It relies on the scratch folder's In(),
// dir and log, and adds a decode by bare file name and a look for stray copies. The tests of the
// reply's format below use plain TEST instead, since they read bytes from memory and start no
// process.
class Decoder : public ScratchFolderTest
{
protected:
    // Joins the bare name to the scratch folder and passes the rest on unchanged, so the result
    // and both out-parameters are DecodeInHelper()'s own. Tests that also want the status bar's
    // note call DecodeInHelper() directly, as this wrapper has no parameter for it.
    bool Decode(const wxString& name, wxImage& image, Animation& frames, int timeout = 25)
    {
        return DecodeInHelper(In(name), image, frames, timeout);
    }

    // Files the helper might have written beside the pictures, by name:
    // it writes none.
    std::set<std::string> CopiesWritten() const
    {
        // Counts a name when its first six characters are "opened", whatever follows them. A set
        // is returned rather than a count, so that a failing test could print names; a folder that
        // cannot be opened gives an empty set as well.
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.fn_str()))
        {
            // The entry readdir() returns may be overwritten by the next call, so the name is
            // copied into the set at once instead of keeping the pointer.
            while (const dirent* e = ::readdir(d))
                if (std::strncmp(e->d_name, "opened", 6) == 0)
                    names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

// A helper that takes its job and never answers: the spare, stopped.
pid_t StoppedSpare(DecodingHelper& helper)
{
    // The spare has to be running before it can be looked up by name. The tests then call Decode()
    // on this same helper object, which hands the job to the stopped process; a decode through
    // another DecodingHelper would not meet it.
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    // With 0 or a negative pid kill() signals whole groups of processes, so a spare that was not
    // found must not reach it. Callers assert that the returned pid is positive for the same
    // reason, as they signal it again later. SIGSTOP cannot be caught or ignored, so the helper
    // has no say in it.
    if (spare > 0)
        ::kill(spare, SIGSTOP);
    return spare;
}

// A picture computed from its coordinates alone, so two calls with one size give equal pixels. Red
// grows with x, green with y, and blue mixes both: in a 64 x 48 image the last pixel (63, 47) is
// red 63 * 255 / 64 = 251, green 249 and blue 63 ^ 47 = 16. A swapped row, column or channel
// therefore shows in a byte comparison.
wxImage Photo(int w, int h)
{
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetRGB(x, y, x * 255 / w, y * 255 / h, (x ^ y) & 255);
    return image;
}
} // namespace

// PNG is lossless, so the helper's pixels are compared with the photo itself and not with a second
// decoding: 64 * 48 * 3 = 9216 bytes have to match.
TEST_F(Decoder, HandsBackThePixelsAndWritesNoCopy)
{
    const wxImage photo = Photo(64, 48);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    wxImage image;
    Animation frames;
    ASSERT_TRUE(Decode("photo.png", image, frames)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(64, 48));
    EXPECT_EQ(image.GetType(), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), 64 * 48 * 3), 0);
    EXPECT_TRUE(frames.empty()) << "a still picture";
    EXPECT_TRUE(CopiesWritten().empty());
}

TEST_F(Decoder, FirstPixelsOfWhiteSpaceValuesArriveWhole)
{
    // Bytes 9 to 13 and 32 right after the reply's header are pixels, not
    // part of the header.
    for (const unsigned char first : {9, 10, 13, 32})
    {
        SCOPED_TRACE(int(first));
        wxImage photo = Photo(23, 17);
        // All three bytes of the first pixel become white space, as green 32 is a blank and blue
        // 10 a line feed. A reader that skipped white space after the header would lose at least
        // this pixel and shift the rest of the picture.
        photo.SetRGB(0, 0, first, 32, 10);
        ASSERT_TRUE(photo.SaveFile(In("space.png"), wxBITMAP_TYPE_PNG));
        wxImage image;
        Animation frames;
        ASSERT_TRUE(Decode("space.png", image, frames)) << log.Problems();
        EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), 23 * 17 * 3), 0);
    }
}

TEST_F(Decoder, TransparencyTravelsWithThePixelsAndNoCopy)
{
    wxImage photo = Photo(20, 10);
    // On an image without a mask InitAlpha() makes every pixel opaque. One pixel is then set to
    // 17, so that 255 at (0, 0) and 17 at (3, 4) together show that the alpha bytes arrive in
    // their places and not merely that there are some.
    photo.InitAlpha();
    photo.SetAlpha(3, 4, 17);
    ASSERT_TRUE(photo.SaveFile(In("alpha.png"), wxBITMAP_TYPE_PNG));
    wxImage image;
    Animation frames;
    ASSERT_TRUE(Decode("alpha.png", image, frames)) << log.Problems();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(3, 4), 17);
    EXPECT_EQ(image.GetAlpha(0, 0), 255);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(CopiesWritten().empty());
}

TEST_F(Decoder, AnAnimatedGifComesBackAsItsFramesWithNoFileWritten)
{
    wxImageArray frames;
    for (int i = 0; i < 3; ++i)
    {
        wxImage frame(16, 16), indexed;
        // Three flat colours: red 0, 80 and 160, with blue 200, 140 and 80. No two frames share a
        // red value, which the comparison with the next frame below depends on.
        frame.SetRGB(wxRect(0, 0, 16, 16), 80 * i, 40, 200 - 60 * i);
        wxPalette* palette = nullptr;
        // The GIF encoder needs a palette. With this flag Quantize() also writes the chosen
        // colours into the destination image, so the images kept in frames hold just the colours
        // the file stores, and the checks can compare with them exactly.
        ASSERT_TRUE(wxQuantize::Quantize(frame, indexed, &palette, 16, nullptr,
                                         wxQUANTIZE_FILL_DESTINATION_IMAGE));
        indexed.SetPalette(*palette);
        // Quantize() allocates the palette and leaves it to the caller. The image keeps its own
        // reference to the palette's data after SetPalette(), so the object can go.
        delete palette;
        frames.Add(indexed);
    }
    wxFileOutputStream out(In("moving.gif"));
    ASSERT_TRUE(wxGIFHandler().SaveAnimation(frames, &out, false, 120));
    // The helper is another process and reads the file from disk, so the stream has to be flushed
    // and closed before the decode starts.
    out.Close();

    wxImage image;
    Animation played;
    ASSERT_TRUE(Decode("moving.gif", image, played)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(16, 16)) << "the first frame, as the toolkit's default";
    ASSERT_EQ(played.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const wxImage& shown = played[i].picture;
        ASSERT_EQ(shown.GetSize(), wxSize(16, 16));
        ASSERT_TRUE(shown.HasAlpha());
        EXPECT_EQ(shown.GetAlpha(5, 9), 255);
        // Each frame's own colour, as quantised for the file.
        EXPECT_EQ(shown.GetRed(5, 9), frames[i].GetRed(5, 9));
        EXPECT_EQ(shown.GetBlue(5, 9), frames[i].GetBlue(5, 9));
        // Compares each frame with the next, the last one with the first through the modulo.
        // Without this, a decoder that returned one picture three times could slip by if
        // quantising had made the reds alike.
        EXPECT_NE(shown.GetRed(5, 9), played[(i + 1) % 3].picture.GetRed(5, 9));
        // A GIF counts delays in hundredths of a second, so 120 ms is stored as 12 and comes back
        // without rounding.
        EXPECT_EQ(played[i].delayMs, 120);
    }
    EXPECT_TRUE(CopiesWritten().empty());
}

TEST_F(Decoder, MalformedFilesGiveAMessageNotACrash)
{
    WriteUntrustedFiles(dir);
    for (const UntrustedFile& f : UntrustedFiles())
    {
        SCOPED_TRACE(f.name);
        // The log is emptied for each file, so the message found at the end of the round belongs
        // to this file and not to an earlier one.
        log.Clear();
        wxImage image(1, 1);
        // Copying a wxImage shares its data, and IsSameAs() compares that shared data by identity,
        // not pixel by pixel. The check below therefore fails even if Decode() replaced the
        // caller's image with an equal one.
        const wxImage before = image;
        Animation frames;
        EXPECT_FALSE(Decode(f.name, image, frames));
        EXPECT_TRUE(image.IsSameAs(before)) << "the caller's image is untouched";
        EXPECT_FALSE(log.Empty()) << "the user is told why";
    }
}

TEST_F(Decoder, ACrashingDecoderIsReportedAsSuch)
{
    WriteUntrustedFiles(dir);
    wxImage image;
    Animation frames;
    // The helper process ends abnormally on this file, and the window's process has to survive
    // that and turn it into a message. Both language halves of the message are looked for, as the
    // user sees them together.
    EXPECT_FALSE(Decode("zero-maximum.pnm", image, frames));
    EXPECT_TRUE(log.Mentions("decoder broke down on it")) << log.Problems();
    EXPECT_TRUE(log.Mentions("il decodificatore si è interrotto"));
}

TEST_F(Decoder, AHungDecoderIsStoppedAtTheTimeLimit)
{
    const wxImage photo = PhotoLike(31, 17, 40);
    ASSERT_TRUE(photo.SaveFile(In("stuck.png"), wxBITMAP_TYPE_PNG));
    DecodingHelper helper;
    // The spare is stopped before it gets the job, so the wait can end only through the time limit
    // of 1 passed to Decode() below.
    const pid_t stopped = StoppedSpare(helper);
    ASSERT_GT(stopped, 0);
    wxImage image;
    Animation frames;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(helper.Decode(In("stuck.png"), image, frames, 1));
    // The limit is one second; the bound of five leaves room for a slow machine and still tells a
    // stopped wait from one that goes on to the usual limit of 25.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(log.Mentions("took longer than 1 seconds")) << log.Problems();
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
    // been waited for still exists as a zombie, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(stopped, 0), -1) << "killed and reaped";
}

TEST_F(Decoder, AHelperKilledMidwayIsReported)
{
    // The helper has its job but does nothing with it; killed from outside
    // while the window waits for its reply.
    const wxImage photo = PhotoLike(31, 17, 41);
    ASSERT_TRUE(photo.SaveFile(In("killed.png"), wxBITMAP_TYPE_PNG));
    DecodingHelper helper;
    const pid_t stopped = StoppedSpare(helper);
    ASSERT_GT(stopped, 0);
    // The pid is captured by value, so the thread depends on nothing in the test's frame. The 300
    // ms let Decode() get as far as waiting for the reply, which is the state to be tested.
    // SIGKILL works on a stopped process too.
    std::thread killer(
        [stopped]
        {
            ::usleep(300000);
            ::kill(stopped, SIGKILL);
        });
    wxImage image;
    Animation frames;
    EXPECT_FALSE(helper.Decode(In("killed.png"), image, frames));
    // A std::thread that is still joinable when destroyed ends the whole program, so it is joined
    // as soon as Decode() has returned.
    killer.join();
    EXPECT_TRUE(log.Mentions("decoder broke down on it")) << log.Problems();
    // The message also carries the name of the signal that ended the helper, which tells this case
    // from a decoder that simply failed.
    EXPECT_TRUE(log.Mentions("Killed")) << log.Problems();
}

TEST_F(Decoder, ALargePhotoStillOpens)
{
    // 36 megapixels, as a full-frame camera takes them.
    wxImage photo(7360, 4912);
    // One flat colour keeps the encoding quick and the file small, while the decoded pixels still
    // take 7360 * 4912 * 3 bytes, about 108 MB. Since JPEG is lossy, only the size is compared
    // afterwards.
    photo.SetRGB(wxRect(0, 0, 7360, 4912), 90, 120, 150);
    photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    ASSERT_TRUE(photo.SaveFile(In("camera.jpg"), wxBITMAP_TYPE_JPEG));
    wxImage image;
    Animation frames;
    ASSERT_TRUE(Decode("camera.jpg", image, frames)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(7360, 4912));
}

// ----------------------------------------------------------------------------
// what the window accepts from the helper
// ----------------------------------------------------------------------------

namespace
{
// Reads a reply from bytes in memory, as the window reads the helper's.
bool ReadReply(const std::string& bytes, DecodeReply::Reply& reply, Messages::Id& why)
{
    size_t at = 0;
    auto pipe = [&](void* buffer, size_t n)
    {
        // All or nothing: a request for more bytes than are left fails and leaves the position
        // where it was. The remainder is computed first, so a huge n cannot overflow a sum; at
        // never passes the end, so the subtraction cannot wrap either. With 44 bytes in all and 42
        // read, a request for 4 fails.
        if (n > bytes.size() - at)
            return false;
        memcpy(buffer, bytes.data() + at, n);
        at += n;
        return true;
    };
    return DecodeReply::Read(pipe, reply, why);
}

// The smallest reply that carries a picture: decoded at full size, with no text, no note, no mask,
// no alpha and no animation. The tests start from it and change one thing. The JPEG type is a
// label for the reply to carry; nothing is encoded as JPEG here.
DecodeReply::Reply Decoded(int w, int h)
{
    DecodeReply::Reply r;
    r.decoded = true;
    r.image = Photo(w, h);
    r.image.SetType(wxBITMAP_TYPE_JPEG);
    r.fullSize = wxSize(w, h);
    return r;
}

std::string Pixels(const wxImage& image)
{
    // Copies the colour bytes, three a pixel and row after row, in the order the reply carries
    // them. The cast makes the whole product a size_t, where two large sides multiplied as int
    // could overflow.
    return std::string(reinterpret_cast<const char*>(image.GetData()),
                       size_t(image.GetWidth()) * image.GetHeight() * 3);
}

std::string AlphaBytes(const wxImage& image)
{
    // One byte a pixel. The image must have an alpha channel, because GetAlpha() returns null
    // without one and a string cannot be built from that.
    return std::string(reinterpret_cast<const char*>(image.GetAlpha()),
                       size_t(image.GetWidth()) * image.GetHeight());
}

// count photo-like frames of w x h with holes, each delays[i] long.
Animation SomeFrames(int w, int h, const std::vector<int>& delays, unsigned seed)
{
    Animation frames;
    for (int delay : delays)
    {
        // The seed moves on with every frame, so no two frames hold the same picture and a reply
        // that mixed up their order would show. The caller's seed is unaffected, as it is passed
        // by value.
        wxImage picture = PhotoLike(w, h, seed++, true);
        // The alpha is forced to its two extremes, 127 becoming 0 and 128 becoming 255, so a frame
        // has opaque pixels and holes but nothing in between.
        unsigned char* alpha = picture.GetAlpha();
        for (size_t i = 0; i < size_t(w) * h; ++i)
            alpha[i] = alpha[i] < 128 ? 0 : 255;
        frames.push_back({picture, delay});
    }
    return frames;
}

// The frames' part of a reply as the helper sends it.
std::string FrameSection(const Animation& frames)
{
    // The order is fixed: first the header with count, canvas and one delay a frame, then for each
    // frame its colours followed by its alpha. Three frames of 5 x 3 take 12 + 12 bytes of header
    // and 3 * 15 * 4 = 180 bytes of pixels, 204 in all.
    std::string bytes = DecodeReply::EncodeFramesHeader(frames);
    for (const AnimationFrame& frame : frames)
        bytes += Pixels(frame.picture) + AlphaBytes(frame.picture);
    return bytes;
}

// A frame count of zero, as four bytes. It closes the reply of a still picture, and a reply that
// stops before it counts as truncated.
const std::string noFrames(4, '\0');
} // namespace

TEST(DecodeReplyFormat, RoundTripsWhatTheHelperSends)
{
    DecodeReply::Reply sent = Decoded(7, 5);
    // Every optional part is filled for the first round: a mask, text with a line break and an
    // accent, a note, three frames and a full size unlike the picture's. A field written and read
    // in different orders would then upset the ones after it.
    sent.image.SetMaskColour(1, 2, 3);
    sent.messages = L"first\nzweite è";
    sent.note = L"la fine è persa";
    // The last delay, 655350 ms, is the longest that passes unchanged; the test of the delay
    // bounds below has the values beyond it.
    sent.animation = SomeFrames(9, 6, {100, 20, 655350}, 40);
    sent.fullSize = wxSize(56, 37); // decoded reduced
    // The same reply object is used for all the reads in this test. The later checks for no
    // animation, not decoded and not declined therefore also show that Read() leaves nothing over
    // from the reply before.
    DecodeReply::Reply got;
    Messages::Id why = Messages::Count;
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(sent) + Pixels(sent.image) +
                              FrameSection(sent.animation),
                          got, why))
        << Messages::TextOf(why).english;
    EXPECT_TRUE(got.decoded);
    EXPECT_EQ(got.messages, sent.messages);
    EXPECT_EQ(got.note, sent.note);
    EXPECT_EQ(got.image.GetSize(), wxSize(7, 5));
    EXPECT_EQ(got.fullSize, wxSize(56, 37));
    EXPECT_EQ(got.image.GetType(), wxBITMAP_TYPE_JPEG);
    EXPECT_TRUE(got.image.HasMask());
    // Blue alone tells the mask's channels apart from a shifted or reversed triple, as the colour
    // set above is 1, 2, 3.
    EXPECT_EQ(got.image.GetMaskBlue(), 3);
    EXPECT_EQ(Pixels(got.image), Pixels(sent.image));
    EXPECT_FALSE(got.image.HasAlpha());
    ASSERT_EQ(got.animation.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.animation[i].delayMs, sent.animation[i].delayMs);
        EXPECT_EQ(Pixels(got.animation[i].picture), Pixels(sent.animation[i].picture));
        ASSERT_TRUE(got.animation[i].picture.HasAlpha());
        EXPECT_EQ(AlphaBytes(got.animation[i].picture), AlphaBytes(sent.animation[i].picture));
    }

    // A still picture with alpha: the alpha bytes follow the colours.
    DecodeReply::Reply still = Decoded(9, 4);
    still.image = PhotoLike(9, 4, 21, true);
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(still) + Pixels(still.image) +
                              AlphaBytes(still.image) + noFrames,
                          got, why))
        << Messages::TextOf(why).english;
    EXPECT_EQ(Pixels(got.image), Pixels(still.image));
    EXPECT_EQ(got.fullSize, wxSize(9, 4));
    ASSERT_TRUE(got.image.HasAlpha());
    EXPECT_EQ(AlphaBytes(got.image), AlphaBytes(still.image));
    EXPECT_TRUE(got.animation.empty());

    // A failure carries its text and nothing after it: the encoded header is the whole reply, with
    // neither pixels nor a frame count.
    DecodeReply::Reply failed;
    failed.messages = "No handler found";
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(failed), got, why));
    EXPECT_FALSE(got.decoded);
    EXPECT_FALSE(got.declined);
    EXPECT_EQ(got.messages, "No handler found");

    // Declined, as asked: the size alone.
    DecodeReply::Reply declined;
    declined.declined = true;
    declined.fullSize = wxSize(6000, 4000);
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(declined), got, why));
    EXPECT_FALSE(got.decoded);
    EXPECT_TRUE(got.declined);
    EXPECT_EQ(got.fullSize, wxSize(6000, 4000));

    // A declined reply cut short, or past the bound, is no reply.
    const std::string header = DecodeReply::EncodeHeader(declined);
    // A declined reply ends with its full width and height, so taking two bytes off leaves the
    // height half there. The object still says declined from the read before, and the check that
    // it no longer does shows that a refused reply resets it.
    EXPECT_FALSE(ReadReply(header.substr(0, header.size() - 2), got, why));
    EXPECT_EQ(why, Messages::ReplyTruncated);
    EXPECT_FALSE(got.declined);
    std::string past = header;
    const std::uint32_t huge = 1u << 20;
    // The last eight bytes are the full width and height. Each becomes 2^20, which makes 2^40
    // pixels, so even a reply that brings no pixels is held to the bound on them.
    memcpy(&past[past.size() - 8], &huge, 4);
    memcpy(&past[past.size() - 4], &huge, 4);
    EXPECT_FALSE(ReadReply(past, got, why));
    EXPECT_EQ(why, Messages::ReplyPastPixelBound);
    EXPECT_FALSE(got.declined);
}

TEST(DecodeReplyFormat, RefusesWhatItDidNotAskFor)
{
    const DecodeReply::Reply ok = Decoded(4, 4);
    const std::string header = DecodeReply::EncodeHeader(ok);
    const std::string pixels = Pixels(ok.image) + noFrames;
    // Works on a copy, so each row starts from the same whole header. The four bytes are written
    // in the machine's own order, which is how the other numbers here are made too.
    auto patched = [&](size_t offset, std::uint32_t value)
    {
        std::string h = header;
        memcpy(&h[offset], &value, 4);
        return h;
    };
    // Offsets in the header: marker 8, status 4, text length 4, text 0,
    // note length 16, note 0, width 20, height 24, type 28, full width 32,
    // full height 36, flags 40; then the pixels and the frames.
    {
        // The unpatched reply has to be accepted first. If it were not, every row below could be
        // refused for a fault of the base reply and prove nothing about its own.
        DecodeReply::Reply whole;
        Messages::Id why = Messages::Count;
        ASSERT_TRUE(ReadReply(header + pixels, whole, why))
            << "unpatched, it is whole: " << Messages::TextOf(why).english;
    }
    // Each row spoils one thing and keeps the rest whole. The canvas of 100000 x 100000
    // (0x000186A0, written low byte first) is refused for its size because the full size is still
    // 4 x 4 and may not be smaller than the picture; the full size of 100000 x 100000 around a 4 x
    // 4 picture is refused for its pixels. Flag 1 announces alpha, so the reply then lacks 16
    // alpha bytes.
    const struct
    {
        const char* what;
        // Some rows are cut from the header by offset. Taking 8 to 31 and going on at 40 leaves
        // out the full size; 8 to 15 and on from 20 leaves out the note's length. A note of 3
        // bytes with the reply ending at 22 has 2 of them. The other markers are refused before
        // any of these fields matters.
        std::string bytes;
        // The reason is compared as well as the refusal, since a row refused for another cause
        // would mean that the check it was written for no longer works.
        Messages::Id why;
    } cases[] = {
        {"nothing", "", Messages::ReplyMissing},
        {"the marker of the version before", "VLQDEC1\n" + header.substr(8) + pixels,
         Messages::ReplyMissing},
        {"an unknown status", patched(8, 7) + pixels, Messages::ReplyMalformed},
        {"the next status after declined", patched(8, 3) + pixels, Messages::ReplyMalformed},
        {"a message too long", patched(12, 10u << 20) + pixels, Messages::ReplyMalformed},
        {"a note too long", patched(16, DecodeReply::maxNoteBytes + 1) + pixels,
         Messages::ReplyMalformed},
        {"a note cut short", patched(16, 3).substr(0, 22), Messages::ReplyTruncated},
        {"a zero width", patched(20, 0) + pixels, Messages::ReplySizeOutOfBounds},
        {"a gigantic canvas",
         patched(20, 100000).replace(24, 4, std::string("\xa0\x86\x01\0", 4)) + pixels,
         Messages::ReplySizeOutOfBounds},
        {"a gigantic full size",
         patched(32, 100000).replace(36, 4, std::string("\xa0\x86\x01\0", 4)) + pixels,
         Messages::ReplyPastPixelBound},
        {"a full width below the picture's", patched(32, 3) + pixels,
         Messages::ReplySizeOutOfBounds},
        {"a full height below the picture's", patched(36, 0) + pixels,
         Messages::ReplySizeOutOfBounds},
        {"a full width past 31 bits", patched(32, 0x80000000u) + pixels,
         Messages::ReplySizeOutOfBounds},
        {"an unknown flag", patched(40, 64) + pixels, Messages::ReplySizeOutOfBounds},
        {"the flag of pixels in a file", patched(40, 4) + pixels, Messages::ReplySizeOutOfBounds},
        {"the version before's reply, without a full size",
         "VLQDEC4\n" + header.substr(8, 24) + header.substr(40) + pixels, Messages::ReplyMissing},
        {"the version before's reply, without a note",
         "VLQDEC3\n" + header.substr(8, 8) + header.substr(20) + pixels, Messages::ReplyMissing},
        {"the version before's reply, with its field of a copy written",
         "VLQDEC2\n" + header.substr(8) + std::string(4, '\0') + pixels, Messages::ReplyMissing},
        {"no frame count after the pixels", header + Pixels(ok.image), Messages::ReplyTruncated},
        {"truncated pixels", header + pixels.substr(0, 10), Messages::ReplyTruncatedPicture},
        {"no pixels at all", header, Messages::ReplyTruncatedPicture},
        {"alpha announced, none sent", patched(40, 1) + Pixels(ok.image),
         Messages::ReplyTruncatedPicture},
    };
    for (const auto& c : cases)
    {
        DecodeReply::Reply got;
        // Count is the reason of no row, so a refusal that forgot to give one would fail the
        // comparison.
        Messages::Id why = Messages::Count;
        EXPECT_FALSE(ReadReply(c.bytes, got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // A refused reply hands on no picture, not even when its pixels had arrived whole and only
        // the frame count after them was missing.
        EXPECT_FALSE(got.image.IsOk()) << c.what;
    }
}

TEST(DecodeReplyFormat, RefusesMalformedFrames)
{
    const DecodeReply::Reply ok = Decoded(4, 4);
    // A whole picture without the frame section that must follow it. Each row appends its own
    // section, so whatever is refused is refused for the frames.
    const std::string picture = DecodeReply::EncodeHeader(ok) + Pixels(ok.image);
    const Animation frames = SomeFrames(5, 3, {100, 250, 40}, 80);
    const std::string section = FrameSection(frames);
    // Turns a number into its four bytes in the machine's order. The lambda after it writes 16
    // delays at most whatever count it announces, so a row with a very large count does not build
    // a very large string.
    auto word = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The section's fixed part: count, width, height, then a delay a frame.
    auto fixed = [&](std::uint32_t count, std::uint32_t w, std::uint32_t h)
    { return word(count) + word(w) + word(h) + std::string(4 * std::min(count, 16u), '\x64'); };
    // A frame is 15 pixels of four bytes, 60 in all, and a quarter of that, 15 bytes, is its
    // alpha. The rows use both to cut the section at the end of a frame or just before its last
    // alpha.
    const size_t frameBytes = 5 * 3 * 4;
    {
        DecodeReply::Reply whole;
        Messages::Id why = Messages::Count;
        ASSERT_TRUE(ReadReply(picture + section, whole, why)) << Messages::TextOf(why).english;
        ASSERT_EQ(whole.animation.size(), 3u);
    }
    // The section's pixels begin at byte 24: three words and three delays. The budget shows in two
    // rows: two frames of 4096 x 4096 are 2^25 pixels and pass, so that only the missing bytes
    // stop them, while three are refused at once. A canvas of 6 x 3 asks for 72 bytes a frame, so
    // the 180 there are run out in the third frame.
    const struct
    {
        const char* what;
        // Where a row's announced numbers are acceptable, the reply must fail on the bytes
        // instead: the greatest count allowed gets only 16 delays and ends as truncated in the
        // delays, before any frame.
        std::string bytes;
        Messages::Id why;
    } cases[] = {
        {"one frame, which is no animation", word(1) + section.substr(4), Messages::ReplyMalformed},
        {"more frames than the budget has pixels", word((1u << 25) + 1) + section.substr(4),
         Messages::ReplyPastPixelBound},
        {"more frames than the pane plays, of one pixel each",
         fixed(DecoderLimits::maxAnimationFrames + 1, 1, 1), Messages::ReplyPastPixelBound},
        {"as many frames as the pane plays, then none sent",
         fixed(DecoderLimits::maxAnimationFrames, 1, 1), Messages::ReplyTruncated},
        {"frames past the budget together", fixed(3, 4096, 4096), Messages::ReplyPastPixelBound},
        {"the budget's worth of frames, then none sent", fixed(2, 4096, 4096),
         Messages::ReplyTruncatedPicture},
        {"a zero width", fixed(3, 0, 3) + section.substr(24), Messages::ReplySizeOutOfBounds},
        {"a zero height", fixed(3, 5, 0) + section.substr(24), Messages::ReplySizeOutOfBounds},
        {"a canvas wider than the display takes", fixed(2, 40000, 1),
         Messages::ReplySizeOutOfBounds},
        {"a width past 31 bits", fixed(2, 0x80000001u, 1), Messages::ReplySizeOutOfBounds},
        {"a canvas of another size than its frames", fixed(3, 6, 3) + section.substr(24),
         Messages::ReplyTruncatedPicture},
        {"no count", "", Messages::ReplyTruncated},
        {"a count and no canvas", word(3), Messages::ReplyTruncated},
        {"delays cut short", section.substr(0, 18), Messages::ReplyTruncated},
        {"no frame after the delays", section.substr(0, 24), Messages::ReplyTruncatedPicture},
        {"the last frame a byte short", section.substr(0, section.size() - 1),
         Messages::ReplyTruncatedPicture},
        {"the last frame without its alpha", section.substr(0, section.size() - frameBytes / 4),
         Messages::ReplyTruncatedPicture},
        {"a frame too few", section.substr(0, section.size() - frameBytes),
         Messages::ReplyTruncatedPicture},
    };
    for (const auto& c : cases)
    {
        DecodeReply::Reply got;
        Messages::Id why = Messages::Count;
        EXPECT_FALSE(ReadReply(picture + c.bytes, got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_FALSE(got.image.IsOk()) << c.what << ": no picture without its frames";
        // Frames that did arrive before the fault are dropped too. In the row with the last frame
        // a byte short, two of three were complete.
        EXPECT_TRUE(got.animation.empty()) << c.what;
    }
}

TEST(DecodeReplyFormat, FrameDelaysAreBroughtWithinBounds)
{
    const DecodeReply::Reply ok = Decoded(3, 2);
    // Pairs of the delay sent and the delay played. The reader holds them between 10 and 655350
    // ms, and the rows stand on both sides of each edge: 5 is raised, 11 kept, 655351 lowered.
    // 655350 ms is 65535 hundredths of a second, the most a GIF's 16-bit delay can say.
    const struct
    {
        std::uint32_t sent;
        int played;
    } cases[] = {
        {0, 10},    {5, 10},          {10, 10},         {11, 11},
        {100, 100}, {655350, 655350}, {655351, 655350}, {0xFFFFFFFFu, 655350},
    };
    // The frames hold their delay as a signed int, so 0xFFFFFFFF goes in as -1. The same four
    // bytes go out, and the reader takes them as unsigned: the result is the upper bound and not
    // the lower one.
    std::vector<int> delays;
    for (const auto& c : cases)
        delays.push_back(int(c.sent)); // the encoder writes the bits as given
    const Animation frames = SomeFrames(2, 2, delays, 90);
    DecodeReply::Reply got;
    Messages::Id why = Messages::Count;
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(ok) + Pixels(ok.image) + FrameSection(frames),
                          got, why))
        << Messages::TextOf(why).english;
    ASSERT_EQ(got.animation.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got.animation[i].delayMs, cases[i].played) << cases[i].sent;
}

TEST(DecodeReplyFormat, APictureOverTheBoundIsRefusedForThatReason)
{
    // Refused before any pixel is read: without the bound these rows would
    // be refused later, and for another reason (memory, truncation).
    const DecodeReply::Reply ok = Decoded(4, 4);
    const std::string header = DecodeReply::EncodeHeader(ok);
    // Overwrites the picture's size and the full size with the same values. Patching the first
    // alone would make the picture larger than its full size, and the reply would be refused for
    // that before the bound on pixels was reached.
    auto sized = [&](std::uint32_t w, std::uint32_t h)
    {
        std::string bytes = header;
        memcpy(&bytes[20], &w, 4);
        memcpy(&bytes[24], &h, 4);
        memcpy(&bytes[32], &w, 4); // a full size of its own
        memcpy(&bytes[36], &h, 4);
        return bytes + Pixels(ok.image) + noFrames;
    };
    // The bound is 2^28 pixels, or 2^14 x 2^14. That size itself gets past the bound and fails for
    // lack of pixels; one row more, 2^14 * (2^14 + 1), does not. The two largest sides multiply to
    // almost 2^62, so the product has to be taken in 64 bits. A side of 0x80000000 is refused as a
    // size, as it does not fit a signed 32-bit int.
    const struct
    {
        const char* what;
        std::uint32_t width, height;
        Messages::Id why;
    } cases[] = {
        {"one row past the bound", 1u << 14, (1u << 14) + 1, Messages::ReplyPastPixelBound},
        {"a panorama past the bound", 1u << 30, 1, Messages::ReplyPastPixelBound},
        {"a gigantic canvas", 100000, 100000, Messages::ReplyPastPixelBound},
        {"the largest on both sides", 0x7FFFFFFF, 0x7FFFFFFF, Messages::ReplyPastPixelBound},
        {"exactly the bound, then too few pixels", 1u << 14, 1u << 14,
         Messages::ReplyTruncatedPicture},
        {"a width past 31 bits", 0x80000000u, 1, Messages::ReplySizeOutOfBounds},
    };
    for (const auto& c : cases)
    {
        DecodeReply::Reply got;
        Messages::Id why = Messages::Count;
        EXPECT_FALSE(ReadReply(sized(c.width, c.height), got, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_FALSE(got.image.IsOk()) << c.what;
    }
}

TEST(DecodeReplyFormat, ALongMessageIsCutOnACharacterBoundary)
{
    const size_t limit = DecodeReply::maxMessageBytes;
    // The prefix may be shorter than the limit but may not end inside a character. After limit - 1
    // letters a two-byte character would end one byte too far, so it is dropped whole; after limit
    // - 4 letters a four-byte one ends right on the limit and stays, and the letter after it goes.
    // The last row is 13 single bytes and one two-byte character, 15 in all.
    const struct
    {
        const char* what;
        std::string utf8;
        size_t kept; // bytes
    } cases[] = {
        {"ASCII", std::string(limit + 10, 'a'), limit},
        {"two-byte characters across the limit", std::string(limit - 1, 'a') + "\xc3\xa8xyz",
         limit - 1},
        {"three-byte characters", std::string(limit - 2, 'a') + "\xe2\x82\xac\xe2\x82\xac",
         limit - 2},
        {"a four-byte character ending at the limit",
         std::string(limit - 4, 'a') + "\xf0\x9f\x98\x80" + "b", limit},
        {"short enough", "first\nzweite \xc3\xa8", 15},
    };
    for (const auto& c : cases)
    {
        // The cut is tested by itself first and then through a whole reply, so a failure shows
        // whether the prefix or its use in the header is at fault.
        EXPECT_EQ(DecodeReply::Utf8Prefix(c.utf8.data(), c.utf8.size(), limit), c.kept) << c.what;
        DecodeReply::Reply failed;
        // FromUTF8() gives an empty string for bytes that are not valid UTF-8. A text cut in the
        // middle of a character would thus arrive as nothing at all, which is what the last check
        // of the loop looks for.
        failed.messages = wxString::FromUTF8(c.utf8.data(), c.utf8.size());
        ASSERT_FALSE(failed.messages.empty()) << c.what;
        DecodeReply::Reply got;
        Messages::Id why = Messages::Count;
        ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(failed), got, why)) << c.what;
        EXPECT_EQ(got.messages, wxString::FromUTF8(c.utf8.data(), c.kept)) << c.what;
        EXPECT_FALSE(got.messages.empty()) << c.what << ": the message is not lost";
    }
}

// ----------------------------------------------------------------------------
// real pictures through the helper
// ----------------------------------------------------------------------------

namespace
{
// The picture with only the colours it has, as a GIF frame needs them;
// mask pixels take the mask colour.
wxImage WithOwnPalette(wxImage image)
{
    // Collects the palette in the order in which colours first appear. The three bytes are packed
    // into one number as the set's key, so that magenta is 0xFF00FF, and insert() reports true
    // only the first time a colour is met. A GIF palette has room for 256 colours, and the callers
    // see to it that the image has no more.
    std::vector<unsigned char> r, g, b;
    std::set<std::uint32_t> seen;
    const unsigned char* p = image.GetData();
    for (size_t i = 0; i < size_t(image.GetWidth()) * image.GetHeight(); ++i, p += 3)
        if (seen.insert(std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]).second)
        {
            r.push_back(p[0]);
            g.push_back(p[1]);
            b.push_back(p[2]);
        }
    image.SetPalette(wxPalette(int(r.size()), r.data(), g.data(), b.data()));
    return image;
}

// A photo reduced to 200 colours, with its first pixel's colour given a red
// value of its own, and seeded holes of a mask colour when masked.
wxImage GifFrame(int w, int h, unsigned seed, int firstRed, bool masked)
{
    wxImage reduced;
    wxPalette* palette = nullptr;
    // Reducing to 200 colours leaves room for the two that may be added below, the first pixel's
    // own and the mask's, within the 256 of a GIF palette.
    wxQuantize::Quantize(PhotoLike(w, h, seed), reduced, &palette, 200, nullptr,
                         wxQUANTIZE_FILL_DESTINATION_IMAGE);
    // This palette would not fit the pixels once they are changed below, so it is freed here and
    // WithOwnPalette() makes a new one from the final colours.
    delete palette;
    unsigned char* p = reduced.GetData();
    const size_t pixels = size_t(w) * h;
    if (firstRed >= 0)
    {
        // Red values from 0 to 32 are left to the first pixel alone.
        for (size_t i = 0; i < pixels; ++i)
            p[i * 3] = static_cast<unsigned char>(std::max<int>(p[i * 3], 40));
        // No other pixel has a red this low now, so the first pixel's colour is unique, and
        // WithOwnPalette() puts it first in the palette. The value then survives the GIF, which
        // stores indexes and not colours.
        p[0] = static_cast<unsigned char>(firstRed);
    }
    if (masked)
    {
        // Seeded, so a failing row can be repeated with the same holes. About one pixel in five
        // takes the mask colour; the loop starts at the second pixel, because the first one's red
        // is checked later.
        std::mt19937 random(seed);
        for (size_t i = 1; i < pixels; ++i)
            if (random() % 5 == 0)
                p[i * 3] = 255, p[i * 3 + 1] = 0, p[i * 3 + 2] = 255;
        reduced.SetMaskColour(255, 0, 255);
    }
    return WithOwnPalette(reduced);
}

// The kinds of the tables below. The plain ones differ in the encoder alone; the last three add an
// alpha channel, a mask and three frames, which are the extra parts a reply can carry.
enum class Kind
{
    Png,
    Bmp,
    Jpeg,
    Tiff,
    Tga,
    AlphaPng,
    MaskedGif,
    AnimatedGif,
};

// Writes the picture of one row of the table, by the toolkit's encoders.
bool WritePicture(const wxString& path, Kind kind, int w, int h, unsigned seed, int firstRed)
{
    // The GIF kinds make no use of this photo: they build their pictures from the same seed in
    // GifFrame(), where the colours are reduced first and the first pixel's red is set afterwards.
    wxImage photo = PhotoLike(w, h, seed);
    if (firstRed >= 0)
        photo.SetRGB(0, 0, static_cast<unsigned char>(firstRed), photo.GetGreen(0, 0),
                     photo.GetBlue(0, 0));
    switch (kind)
    {
    case Kind::Png:
        return photo.SaveFile(path, wxBITMAP_TYPE_PNG);
    case Kind::Bmp:
        return photo.SaveFile(path, wxBITMAP_TYPE_BMP);
    case Kind::Jpeg:
        return photo.SaveFile(path, wxBITMAP_TYPE_JPEG);
    case Kind::Tiff:
        return photo.SaveFile(path, wxBITMAP_TYPE_TIFF);
    case Kind::Tga:
        return photo.SaveFile(path, wxBITMAP_TYPE_TGA);
    case Kind::AlphaPng:
    {
        // A ramp from left to right with up to 39 of noise on it. The sum is taken modulo 256, so
        // near the right edge it can wrap: 249 + 20 becomes 13. Clear, partial and opaque pixels
        // then lie side by side, and in a picture one pixel wide the alpha stays between 0 and 39.
        std::mt19937 random(seed);
        photo.InitAlpha();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                photo.SetAlpha(x, y,
                               static_cast<unsigned char>((x * 255 / w + random() % 40) % 256));
        return photo.SaveFile(path, wxBITMAP_TYPE_PNG);
    }
    case Kind::MaskedGif:
        return GifFrame(w, h, seed, firstRed, true).SaveFile(path, wxBITMAP_TYPE_GIF);
    case Kind::AnimatedGif:
    {
        wxImageArray frames;
        // Each frame has a seed of its own, and only the first gets the chosen red, since the
        // still picture is made from the first frame and its first pixel is the one checked.
        for (unsigned i = 0; i < 3; ++i)
            frames.Add(GifFrame(w, h, seed + i, i == 0 ? firstRed : -1, false));
        wxFileOutputStream out(path);
        // Close() counts towards the result because buffered bytes may fail to reach the disk only
        // then.
        return wxGIFHandler().SaveAnimation(frames, &out, false, 90) && out.Close();
    }
    }
    // Not reached for the values of the enum, each of which returns within the switch; it is here
    // for the compiler.
    return false;
}
} // namespace

TEST_F(Decoder, EveryKindOfPictureComesBackExactlyAsDecoded)
{
    // The first reds 9 to 13 and 32 are white-space values again, now for each format, and 0 is
    // there as a byte that ends a C string. Sizes of one pixel and odd widths try the padding of
    // rows: a BMP row 2 pixels wide is 6 bytes, stored as 8.
    const struct
    {
        Kind kind;
        const char* name;
        int w, h;
        int firstRed; // -1: as the photo has it
        bool animated;
    } cases[] = {
        {Kind::Png, "png", 37, 23, 9, false},         {Kind::Png, "png", 1, 1, 10, false},
        {Kind::Png, "png", 255, 2, 11, false},        {Kind::Bmp, "bmp", 2, 3, 12, false},
        {Kind::Bmp, "bmp", 641, 479, 13, false},      {Kind::Tiff, "tif", 1, 200, 32, false},
        {Kind::Tga, "tga", 1001, 3, 32, false},       {Kind::Png, "png", 300, 17, 0, false},
        {Kind::Jpeg, "jpg", 333, 251, -1, false},     {Kind::Jpeg, "jpg", 17, 9, 10, false},
        {Kind::AlphaPng, "png", 45, 31, 13, false},   {Kind::AlphaPng, "png", 1, 7, 32, false},
        {Kind::MaskedGif, "gif", 29, 19, 9, false},   {Kind::MaskedGif, "gif", 3, 1, 12, false},
        {Kind::AnimatedGif, "gif", 27, 15, 11, true}, {Kind::AnimatedGif, "gif", 1, 2, 32, true},
    };
    // The seed names the file, makes the picture and moves on after each row, so the files of one
    // run do not overwrite each other.
    unsigned seed = 100;
    for (const auto& c : cases)
    {
        const wxString name = wxString::Format("row%u.%s", seed, c.name);
        SCOPED_TRACE(
            wxString::Format("%s %dx%d, first red %d", name, c.w, c.h, c.firstRed).ToStdString());
        log.Clear();
        ASSERT_TRUE(WritePicture(In(name), c.kind, c.w, c.h, seed++, c.firstRed));
        // The standard of comparison is the toolkit's own decoding of the same file in this
        // process. That makes an exact comparison possible for JPEG as well, which does not return
        // the photo's pixels.
        wxImage expected;
        ASSERT_TRUE(expected.LoadFile(In(name), wxBITMAP_TYPE_ANY, -1));
        wxImage image;
        Animation frames;
        ASSERT_TRUE(Decode(name, image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();

        const size_t pixels = size_t(c.w) * c.h;
        ASSERT_EQ(image.GetSize(), wxSize(c.w, c.h));
        EXPECT_EQ(image.GetType(), expected.GetType());
        EXPECT_EQ(memcmp(image.GetData(), expected.GetData(), pixels * 3), 0);
        // Asserted and not just expected, because GetAlpha() would be null on one side if the two
        // disagreed, and the comparison after it would read through it.
        ASSERT_EQ(image.HasAlpha(), expected.HasAlpha());
        if (image.HasAlpha())
        {
            EXPECT_EQ(memcmp(image.GetAlpha(), expected.GetAlpha(), pixels), 0);
        }
        ASSERT_EQ(image.HasMask(), expected.HasMask());
        if (image.HasMask())
        {
            EXPECT_EQ(
                wxColour(image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue()),
                wxColour(expected.GetMaskRed(), expected.GetMaskGreen(), expected.GetMaskBlue()));
        }
        // JPEG is left out because its losses may move the first pixel's red by a few levels. For
        // the other kinds this ties the result to the value written, independently of the
        // toolkit's decoder.
        if (c.firstRed >= 0 && c.kind != Kind::Jpeg)
        {
            EXPECT_EQ(image.GetRed(0, 0), c.firstRed);
        }

        // A still picture is shown from these pixels; an animation from
        // its frames, on its canvas, which these fill.
        ASSERT_EQ(frames.size(), c.animated ? 3u : 0u);
        for (const AnimationFrame& frame : frames)
            EXPECT_EQ(frame.picture.GetSize(), wxSize(c.w, c.h));
        if (c.animated)
        {
            // The still picture sent beside the frames is the first frame. These frames have no
            // holes, so composing them onto the canvas changes none of their colours.
            EXPECT_EQ(memcmp(frames[0].picture.GetData(), expected.GetData(), pixels * 3), 0);
        }
        EXPECT_TRUE(CopiesWritten().empty());
    }
}

TEST_F(Decoder, LargePicturesComeBackByteForByte)
{
    // Many times the pipe's size: the pixels cross in many rounds, the last
    // of them read from pages the pipe still holds after the helper ended.
    // (Small pictures, whose pixels share the helper's heap, are the ones a
    // free() at its end would spoil: the round trips above have those.)
    const struct
    {
        const char* name;
        int w, h;
        bool alpha;
        wxBitmapType type;
    } cases[] = {
        {"large.tif", 3001, 2003, false, wxBITMAP_TYPE_TIFF},
        {"large.png", 2011, 1509, true, wxBITMAP_TYPE_PNG},
        {"wide.tga", 4099, 7, false, wxBITMAP_TYPE_TGA},
    };
    unsigned seed = 500;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxImage photo = PhotoLike(c.w, c.h, seed++, c.alpha);
        // The lowest real compression only makes the test quicker; PNG gives back the same pixels
        // at any level.
        photo.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
        ASSERT_TRUE(photo.SaveFile(In(c.name), c.type));
        wxImage image;
        Animation frames;
        ASSERT_TRUE(Decode(c.name, image, frames)) << log.Problems();
        ASSERT_EQ(image.GetSize(), photo.GetSize());
        // The largest picture is 3001 * 2003 pixels, 18,033,009 bytes of colour, against the 64
        // KiB a Linux pipe holds by default. The formats here are lossless, so the photo itself is
        // the standard.
        const size_t pixels = size_t(c.w) * c.h;
        EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), pixels * 3), 0);
        ASSERT_EQ(image.HasAlpha(), c.alpha);
        if (c.alpha)
        {
            EXPECT_EQ(memcmp(image.GetAlpha(), photo.GetAlpha(), pixels), 0);
        }
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(CopiesWritten().empty());
    }
}

TEST_F(Decoder, NoPictureNeedsAFolderToWriteIn)
{
    // The base names a folder that does not exist: every picture opens all
    // the same, an animation with its frames, and nothing is said.
    const struct
    {
        const char* name;
        Kind kind;
        size_t frames;
    } cases[] = {
        {"opaque.png", Kind::Png, 0},
        {"alpha.png", Kind::AlphaPng, 0},
        {"masked.gif", Kind::MaskedGif, 0},
        {"moving.gif", Kind::AnimatedGif, 3},
    };
    unsigned seed = 600;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        ASSERT_TRUE(WritePicture(In(c.name), c.kind, 41, 29, seed++, -1));
        wxImage expected;
        ASSERT_TRUE(expected.LoadFile(In(c.name), wxBITMAP_TYPE_ANY, -1));
        wxImage image;
        Animation frames;
        // Called without a time limit or a place for a note, so this also covers the function's
        // default arguments.
        ASSERT_TRUE(DecodeInHelper(In(c.name), image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(frames.size(), c.frames);
        ASSERT_EQ(image.GetSize(), expected.GetSize());
        EXPECT_EQ(memcmp(image.GetData(), expected.GetData(), 41 * 29 * 3), 0);
        EXPECT_EQ(image.HasAlpha(), expected.HasAlpha());
        EXPECT_EQ(image.HasMask(), expected.HasMask());
    }
    EXPECT_FALSE(wxDirExists(In("gone")));
}

TEST_F(Decoder, TheReplyReachesAFileAsWholeAsAPipe)
{
    // Standard output a file, not a pipe: the pixels, and an animation's
    // frames, go by plain writes.
    const wxImage photo = PhotoLike(1203, 907, 700, true);
    ASSERT_TRUE(photo.SaveFile(In("filed.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(WritePicture(In("filed.gif"), Kind::AnimatedGif, 301, 207, 701, -1));
    const struct
    {
        const char* name;
        wxSize size;
        size_t frames;
    } cases[] = {{"filed.png", {1203, 907}, 0}, {"filed.gif", {301, 207}, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxImage expected;
        ASSERT_TRUE(expected.LoadFile(In(c.name), wxBITMAP_TYPE_ANY, -1));
        const std::string helper = DecoderHelperPath().utf8_string();
        const std::string picture = In(c.name).utf8_string();
        const std::string out = In("reply.bin").utf8_string();
        // Runs the helper by hand with its standard output opened on a file. The action is carried
        // out in the child only, so the test's own output is not touched.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn() takes pointers to non-const characters, hence the casts. The array must
        // end with a null pointer, and the two strings it points into have to live until the call
        // returns. The helper gets the picture's path as its one argument.
        char* const argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(picture.c_str()),
                              nullptr};
        pid_t pid = 0;
        // posix_spawn() returns the error number instead of setting errno, so the result is kept
        // and given to strerror() below.
        const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << std::strerror(spawned);
        int status = 0;
        // Waiting first makes the file complete before it is read. It also yields the exit status,
        // which has to be a normal exit with 0.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        DecodeReply::Reply got;
        Messages::Id why = Messages::Count;
        const std::string bytes = ReadAll(In("reply.bin"));
        ASSERT_TRUE(ReadReply(bytes, got, why)) << Messages::TextOf(why).english;
        ASSERT_TRUE(got.decoded);
        ASSERT_EQ(got.image.GetSize(), c.size);
        EXPECT_EQ(Pixels(got.image), Pixels(expected));
        ASSERT_EQ(got.image.HasAlpha(), expected.HasAlpha());
        if (expected.HasAlpha())
        {
            EXPECT_EQ(AlphaBytes(got.image), AlphaBytes(expected));
        }
        ASSERT_EQ(got.animation.size(), c.frames);
        if (c.frames)
        {
            EXPECT_EQ(Pixels(got.animation[0].picture), Pixels(expected));
        }
        // The file's length is added up from its parts, so that a byte written twice or left over
        // shows: header, then 3 or 4 bytes a pixel, then the frames' header and 4 bytes for each
        // pixel of each frame. The second reply is shorter than the first and goes into the same
        // file, so the sum also needs the O_TRUNC above.
        const size_t pixels = size_t(c.size.x) * c.size.y;
        EXPECT_EQ(bytes.size(),
                  DecodeReply::EncodeHeader(got).size() + pixels * (expected.HasAlpha() ? 4 : 3) +
                      DecodeReply::EncodeFramesHeader(got.animation).size() + c.frames * pixels * 4)
            << "nothing more";
        EXPECT_TRUE(CopiesWritten().empty());
    }
}

TEST_F(Decoder, APictureOverThePixelBoundIsRefusedFromItsHeader)
{
    // 20000 x 20000 declared, and no pixel data at all: had the helper
    // decoded it, the PNG decoder would have had its say too.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29);
    // The first 29 bytes are the signature, the chunk's length and name, and the 13 bytes of the
    // header, where 0x4E20 is 20000. Four bytes in the place of the checksum and a data chunk of
    // four bytes follow. 20000 * 20000 is 400,000,000 pixels, past the bound of 2^28 =
    // 268,435,456.
    png += std::string(4, '\0') + std::string("\0\0\0\x04IDAT\x78\x9c\0\0", 12);
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the helper opens it.
    std::ofstream(In("huge.png").ToStdString(), std::ios::binary) << png;

    wxImage image(1, 1);
    Animation frames;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Decode("huge.png", image, frames));
    // The refusal must come from reading the header alone; going on to set up and decode 400
    // million pixels would take far longer or bring a second message, which the count of line ends
    // below would notice.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(log.Mentions("it is larger than 268 megapixels (20000 x 20000 pixels)"))
        << log.Problems();
    EXPECT_TRUE(log.Mentions("più grande di 268 megapixel (20000 x 20000 pixel)"));
    EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message, the helper's own: " << log.Problems();
    EXPECT_TRUE(CopiesWritten().empty());
    EXPECT_EQ(image.GetSize(), wxSize(1, 1));
}

TEST_F(Decoder, AnAnimationsFramesKeepTransparencyDelaysAndDisposal)
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t& c : palette)
        c = (random() & 0xFFFFFF) | 0x010000; // never the decoder's own magenta key
    const int W = 23, H = 17;
    // Builds one frame with pixels drawn from the shared generator, so the frames depend on the
    // order in which they are made. holesIn is the n in "one pixel in n is transparent"; 0 means
    // none, and is tested first so that it never divides. The other indexes run from 0 to 254.
    auto frame = [&](int x, int y, int w, int h, int delay, int disposal, int holesIn)
    {
        GifFrameSpec f{x, y, w, h, delay, disposal, {}};
        for (int i = 0; i < w * h; ++i)
            f.pixels.push_back(holesIn && random() % holesIn == 0 ? transparentIndex
                                                                  : int(random() % 255));
        return f;
    };
    const std::vector<GifFrameSpec> frames = {
        frame(0, 0, W, H, 70, 1, 4),    // kept, with holes onto the page
        frame(5, 3, 9, 7, 250, 3, 0),   // opaque, then restored to what was before
        frame(2, 2, 11, 9, 1000, 2, 3), // then cleared to the page
        frame(1, 0, 20, 17, 40, 1, 2),
    };
    std::ofstream(In("moving.gif").ToStdString(), std::ios::binary)
        << HandWrittenGif(W, H, palette, frames);

    // What a player shows after each frame: a colour, or -1 for the page.
    std::vector<std::vector<long>> shown;
    // A player's canvas, kept by hand: one number a pixel, packed as the palette packs its
    // colours, or -1 where nothing has been drawn and the page shows.
    std::vector<long> canvas(W * H, -1);
    for (const GifFrameSpec& f : frames)
    {
        // The copy has to be made before the frame is drawn, since disposal 3 brings this state
        // back afterwards.
        const std::vector<long> before = canvas;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
                if (f.pixels[y * f.w + x] != transparentIndex)
                    canvas[(f.y + y) * W + f.x + x] = long(palette[f.pixels[y * f.w + x]]);
        // Recorded before the disposal, which takes effect only when the frame's time is over. The
        // second frame is therefore seen in its own picture and is gone from the third.
        shown.push_back(canvas);
        // Disposal 2 clears the frame's own rectangle and not the whole canvas: after the third
        // frame that is 11 x 9 pixels from (2, 2). Disposal 1 needs no branch, as the frame simply
        // stays.
        if (f.disposal == 2)
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x)
                    canvas[(f.y + y) * W + f.x + x] = -1;
        else if (f.disposal == 3)
            canvas = before;
    }

    wxImage image;
    Animation played;
    ASSERT_TRUE(Decode("moving.gif", image, played)) << log.Problems();
    ASSERT_EQ(played.size(), frames.size());
    for (unsigned i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].delayMs, frames[i].delayMs);
        const wxImage& got = played[i].picture;
        ASSERT_EQ(got.GetSize(), wxSize(W, H)) << "every frame fills the canvas";
        ASSERT_TRUE(got.HasAlpha());
        // Each pixel counts at most once. Where the page should show, it is wrong unless it is
        // clear; elsewhere it is wrong if it is clear, not fully opaque or of another colour. The
        // holes are counted too, so the test cannot pass on an animation that turned out to have
        // none.
        int wrong = 0, holes = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const long want = shown[i][y * W + x];
                const bool hole = got.GetAlpha(x, y) == 0;
                holes += hole;
                const long colour =
                    long(got.GetRed(x, y)) << 16 | got.GetGreen(x, y) << 8 | got.GetBlue(x, y);
                wrong += want < 0 ? !hole : (hole || got.GetAlpha(x, y) != 255 || colour != want);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(holes, 0) << "every frame of this animation shows the page somewhere";
    }
    EXPECT_TRUE(CopiesWritten().empty());
}

TEST_F(Decoder, FrameDelaysPlayAsABrowserPlaysThem)
{
    // 0 and 10 ms, often written to mean "as fast as possible", play as
    // 100 ms; 20 ms and longer as written.
    const struct
    {
        int written, played;
    } cases[] = {{0, 100}, {10, 100}, {20, 20}, {30, 30}, {70, 70}, {1000, 1000}, {100, 100}};
    std::mt19937 random(13);
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t& c : palette)
        c = (random() & 0xFFFFFF) | 0x010000;
    std::vector<GifFrameSpec> frameList;
    for (const auto& c : cases)
    {
        // Each frame fills the canvas and has no hole, with disposal 1, so the pictures are simple
        // and the delay is the only thing that varies on purpose.
        GifFrameSpec f{0, 0, 7, 5, c.written, 1, {}};
        for (int i = 0; i < 7 * 5; ++i)
            f.pixels.push_back(int(random() % 255));
        frameList.push_back(f);
    }
    const std::string gif = HandWrittenGif(7, 5, palette, frameList);
    std::ofstream(In("timed.gif").ToStdString(), std::ios::binary) << gif;

    // Through the helper, and through the composer alone, fed a stream of
    // the file's bytes as the helper feeds it.
    wxImage image;
    Animation played;
    ASSERT_TRUE(Decode("timed.gif", image, played)) << log.Problems();
    // The stream reads the string's bytes where they are and makes no copy, so gif has to outlive
    // it.
    wxMemoryInputStream bytes(gif.data(), gif.size());
    PictureSize::Declared declared =
        PictureSize::FromBytes(reinterpret_cast<const unsigned char*>(gif.data()), gif.size());
    // The composer takes the declared sizes from the caller, so the header has to be read first.
    // Its frames must equal those that came through the helper, which shows that the reply changes
    // neither pixels nor delays on the way.
    const Animation composed = AnimationFrames::Compose(bytes, wxBITMAP_TYPE_GIF, declared);
    ASSERT_EQ(played.size(), std::size(cases));
    ASSERT_EQ(composed.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(played[i].delayMs, cases[i].played) << cases[i].written;
        EXPECT_EQ(composed[i].delayMs, cases[i].played) << cases[i].written;
        EXPECT_EQ(AnimationFrames::FrameDelay(cases[i].written), cases[i].played);
        EXPECT_EQ(Pixels(composed[i].picture), Pixels(played[i].picture));
    }
}

TEST_F(Decoder, AnAnimationPastTheBudgetOpensAsItsStillFirstFrame)
{
    // A canvas of 8000 x 8000 and two small frames: 128 megapixels of
    // frames to composite, past the budget, from a file of a few bytes.
    std::mt19937 random(11);
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t& c : palette)
        c = (random() & 0xFFFFFF) | 0x010000;
    std::vector<GifFrameSpec> frames;
    for (int i = 0; i < 2; ++i)
    {
        // Two patches of 31 x 19, at (0, 0) and (40, 30). It is the canvas that costs: every
        // composed frame fills it, and 8000 * 8000 * 2 is 128 million pixels.
        GifFrameSpec f{40 * i, 30 * i, 31, 19, 100, 1, {}};
        for (int p = 0; p < 31 * 19; ++p)
            f.pixels.push_back(random() % 7 == 0 ? transparentIndex : int(random() % 255));
        frames.push_back(f);
    }
    std::ofstream(In("vast.gif").ToStdString(), std::ios::binary)
        << HandWrittenGif(8000, 8000, palette, frames);
    // The toolkit loads the first frame by itself, without composing the canvas. The helper's
    // still picture must have the same size and the same pixels, and keep the mask that the
    // transparent pixels turn into.
    wxImage expected;
    ASSERT_TRUE(expected.LoadFile(In("vast.gif"), wxBITMAP_TYPE_ANY, -1));

    wxImage image;
    Animation played;
    ASSERT_TRUE(Decode("vast.gif", image, played)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << "a limit of ours, no news to the user: " << log.Problems();
    EXPECT_TRUE(played.empty()) << "a still picture, shown from its pixels";
    EXPECT_TRUE(CopiesWritten().empty());
    ASSERT_EQ(image.GetSize(), expected.GetSize());
    EXPECT_EQ(memcmp(image.GetData(), expected.GetData(), 31 * 19 * 3), 0);
    EXPECT_TRUE(image.HasMask());
}

TEST_F(Decoder, AnAnimationOfMoreFramesThanThePanePlaysOpensAsItsStillFirstFrame)
{
    // One pixel a frame, far inside the budget of pixels: the count alone is
    // past the bound, and the most frames within it still play.
    std::vector<std::uint32_t> palette(256, 0x204060);
    // Every pixel uses entry 1, the only one with a red of 0xFF. Reading that red back shows that
    // the still picture came from the file's frame, also when the animation is refused.
    palette[1] = 0xFF8000;
    for (const unsigned count : {DecoderLimits::maxAnimationFrames + 1, 2u, 300u})
    {
        SCOPED_TRACE(count);
        // Every frame is the same single pixel with a delay of 50 ms. 2 is the fewest that make an
        // animation, 300 an ordinary long one, and the first count in the list is one more than
        // the limit.
        std::vector<GifFrameSpec> frameList(count, GifFrameSpec{0, 0, 1, 1, 50, 1, {1}});
        std::ofstream(In("long.gif").ToStdString(), std::ios::binary)
            << HandWrittenGif(1, 1, palette, frameList);
        wxImage image;
        Animation played;
        wxString note;
        // The wrapper of this fixture has no place for a note, so the function is called directly.
        // The note stays empty when the animation plays; otherwise it gives the outcome and its
        // cause, while the log stays empty, as nothing has failed.
        ASSERT_TRUE(DecodeInHelper(In("long.gif"), image, played, 25, KeepWaiting(), &note))
            << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(image.GetSize(), wxSize(1, 1));
        EXPECT_EQ(image.GetRed(0, 0), 0xFF);
        const bool tooLong = count > DecoderLimits::maxAnimationFrames;
        EXPECT_EQ(played.size(), tooLong ? 0u : count);
        EXPECT_EQ(note, tooLong ? Messages::SayBecause(Messages::FirstFrameOnly,
                                                       Messages::AnimationTooLong)
                                : wxString());
    }
}

TEST_F(Decoder, AGifCutShortInALaterFrameOpensAsItsFirstAndSaysSo)
{
    std::vector<std::uint32_t> palette(256);
    // Entry i is i times 0x010203, so entry 5 is 0x050A0F with a red of 5. High entries run over
    // into a fourth byte, which the mask takes off again.
    for (int i = 0; i < 256; ++i)
        palette[i] = std::uint32_t(i * 0x010203) & 0xFFFFFF;
    // Both frames fill the canvas, the first with indexes 0 to 199 in turn and the second in steps
    // of 7, so their pictures differ and the still picture can be told to be the first.
    std::vector<GifFrameSpec> frameList(2, GifFrameSpec{0, 0, 23, 11, 70, 1, {}});
    for (int i = 0; i < 23 * 11; ++i)
    {
        frameList[0].pixels.push_back(i % 200);
        frameList[1].pixels.push_back((i * 7) % 200);
    }
    const std::string gif = HandWrittenGif(23, 11, palette, frameList);
    // Cut within the second frame's pixels, past its descriptor.
    const size_t second = gif.find("\x21\xf9", gif.find("\x21\xf9") + 2);
    // The search skips the first control block by starting two bytes after it. If there were no
    // second one, the cut below would be made at a meaningless place, so the test stops here.
    ASSERT_NE(second, std::string::npos);
    std::ofstream(In("cut.gif").ToStdString(), std::ios::binary) << gif.substr(0, second + 40);
    wxImage image;
    Animation played;
    wxString note;
    ASSERT_TRUE(DecodeInHelper(In("cut.gif"), image, played, 25, KeepWaiting(), &note))
        << log.Problems();
    EXPECT_TRUE(played.empty());
    ASSERT_EQ(image.GetSize(), wxSize(23, 11));
    // Pixel 5 of the first row has index 5 in the first frame and 35 in the second, so its red
    // shows which frame was opened.
    const std::uint32_t first = palette[5];
    EXPECT_EQ(image.GetRed(5, 0), first >> 16);
    EXPECT_EQ(note, Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationDamaged));
}

TEST_F(Decoder, TheHelperLeavesNoCoreFile)
{
    // Read from the helper itself while it waits for its job: a crash
    // would leave no core file in the folder it was started from.
    rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
    // The soft limit is raised to the hard one, as a child inherits the limits it is started
    // under. With the parent allowing what it can, a zero in the child comes from the helper
    // itself, unless the hard limit was zero already.
    rlimit core = {before.rlim_max, before.rlim_max};
    ::setrlimit(RLIMIT_CORE, &core); // whatever this process allows, the helper allows none
    // The limit is set as the helper starts: read until it shows, for two
    // seconds at most, and judge the last reading.
    auto coreLimit = [](const std::string& text)
    {
        // Finds the line of /proc's limits that begins with this name, 20 characters with its two
        // blanks, and returns the soft and hard values with one blank between. They are kept as
        // words because a limit may read "unlimited". Without such a line the result is empty,
        // which is not "0 0", and the loop below reads again.
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, 20, "Max core file size  ") == 0)
            {
                std::istringstream fields(line.substr(20));
                std::string soft, hard;
                fields >> soft >> hard;
                return soft + " " + hard;
            }
        return std::string();
    };
    // Started between the two changes of the limit, so the spare inherits the raised one. The
    // parent's own limit is put back before the first assertion after that, so a failure leaves it
    // as it was for the tests that follow.
    DecodingHelper helper;
    helper.PrepareSpare();
    const pid_t spare = FindChildNamed("vlqimed-decoder");
    ::setrlimit(RLIMIT_CORE, &before);
    ASSERT_GT(spare, 0);
    std::string limits;
    // 200 readings 10 ms apart make the two seconds. The last text is kept, so the final check can
    // print what it saw.
    for (int i = 0; i < 200; ++i, ::usleep(10000))
    {
        limits = ReadAll(wxString::Format("/proc/%d/limits", int(spare)));
        if (coreLimit(limits) == "0 0")
            break;
    }
    EXPECT_EQ(coreLimit(limits), "0 0") << limits;
}

namespace
{
std::string Le32(std::uint32_t v)
{
    // The low byte comes first whatever the machine's own order, as RIFF files have it: 36 becomes
    // 24 00 00 00 in hexadecimal.
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string RiffChunk(const char* id, const std::string& data)
{
    // The length counts the data alone, not the name, the length field or the padding. RIFF chunks
    // begin at even offsets, so odd data gets one zero byte after it: 13 bytes of data make a
    // chunk of 4 + 4 + 13 + 1 = 22.
    return std::string(id, 4) + Le32(std::uint32_t(data.size())) + data +
           (data.size() % 2 ? std::string(1, '\0') : std::string());
}
} // namespace

TEST_F(Decoder, AnAnimatedCursorsFramesKeepTheirHolesAndDelays)
{
    // Icons with holes. (The toolkit's reader loses its place in the file
    // after an icon with an alpha channel, so these have masks.)
    const int W = 15, H = 11;
    // A jiffy is a sixtieth of a second, so 6 is 6 * 1000 / 60 = 100 ms. The three differ, which
    // lets a mix-up of the frames' order show in their delays.
    const std::uint32_t jiffies[] = {6, 15, 3}; // 100, 250 and 50 ms
    std::string icons;
    for (unsigned i = 0; i < 3; ++i)
    {
        wxImage frame = PhotoLike(W, H, 60 + i);
        std::mt19937 random(60 + i);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (random() % 4 == 0)
                    frame.SetRGB(x, y, 255, 0, 255);
        // The holes are painted in magenta first and declared a mask afterwards, so that the ICO
        // encoder writes them as the icon's transparent pixels.
        frame.SetMaskColour(255, 0, 255);
        wxMemoryOutputStream out;
        ASSERT_TRUE(frame.SaveFile(out, wxBITMAP_TYPE_ICO));
        std::string bytes(out.GetLength(), '\0');
        out.CopyTo(&bytes[0], bytes.size());
        icons += RiffChunk("icon", bytes);
    }
    const std::string header =
        Le32(36) + Le32(3) + Le32(3) + Le32(W) + Le32(H) + Le32(32) + Le32(1) + Le32(10) + Le32(1);
    // One delay for each frame, which takes the place of the single default rate in the header.
    // The header says 10 jiffies, so a reader that overlooked this chunk would give three equal
    // delays.
    const std::string rate = Le32(jiffies[0]) + Le32(jiffies[1]) + Le32(jiffies[2]);
    // The form's name "ACON" and the list's name "fram" are the first bytes of their chunks' data
    // and not chunks themselves, so they go inside the length that RiffChunk() counts.
    const std::string body = "ACON" + RiffChunk("anih", header) + RiffChunk("rate", rate) +
                             RiffChunk("LIST", "fram" + icons);
    std::ofstream(In("busy.ani").ToStdString(), std::ios::binary) << RiffChunk("RIFF", body);

    // What a player shows, from the toolkit's own frames: -1 for the page.
    wxANIDecoder source;
    {
        // The inner block ends the stream's life, and with it the open file, as soon as the frames
        // are loaded.
        wxFileInputStream in(In("busy.ani"));
        ASSERT_TRUE(source.Load(in));
    }
    ASSERT_EQ(source.GetFrameCount(), 3u);
    std::vector<std::vector<long>> shown;
    std::vector<long> canvas(W * H, -1);
    int partial = 0;
    for (unsigned i = 0; i < 3; ++i)
    {
        wxImage frame;
        ASSERT_TRUE(source.ConvertToImage(i, &frame));
        ASSERT_EQ(frame.GetSize(), wxSize(W, H));
        const std::vector<long> before = canvas;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                // A pixel is a hole if it has the mask's colour in all three channels. A frame may
                // have a mask, an alpha channel or neither, so both are asked for before they are
                // used.
                const bool masked = frame.HasMask() && frame.GetRed(x, y) == frame.GetMaskRed() &&
                                    frame.GetGreen(x, y) == frame.GetMaskGreen() &&
                                    frame.GetBlue(x, y) == frame.GetMaskBlue();
                const int a = frame.HasAlpha() ? frame.GetAlpha(x, y) : 255;
                if (masked || a == 0)
                    continue;
                partial += a < 255;
                long& c = canvas[y * W + x];
                // Builds the new colour channel by channel, from red down to blue, in the packing
                // of the canvas. An opaque pixel comes out unchanged, since (v * 255 + 127) / 255
                // is v again.
                long blended = 0;
                const int channel[3] = {frame.GetRed(x, y), frame.GetGreen(x, y),
                                        frame.GetBlue(x, y)};
                for (int k = 0; k < 3; ++k)
                {
                    // Picks one channel from what lies below: the shift is 16, 8 and 0 for red,
                    // green and blue. An empty place on the canvas counts as white.
                    const int below = c < 0 ? 255 : int((c >> (16 - 8 * k)) & 0xFF);
                    blended = blended << 8 | (channel[k] * a + below * (255 - a) + 127) / 255;
                }
                c = blended;
            }
        shown.push_back(canvas);
        if (source.GetDisposalMethod(i) == wxANIM_TOBACKGROUND)
            std::fill(canvas.begin(), canvas.end(), -1);
        else if (source.GetDisposalMethod(i) == wxANIM_TOPREVIOUS)
            canvas = before;
    }
    // Shows that the blending above was never really needed for this file: with no partial alpha,
    // every pixel is either a hole or an exact colour, so the comparison below can ask for
    // equality.
    EXPECT_EQ(partial, 0) << "masks only: the page shows through the holes";

    wxImage image;
    Animation frames;
    ASSERT_TRUE(Decode("busy.ani", image, frames)) << log.Problems();
    ASSERT_EQ(frames.size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // Guards the test itself: if no place of the page were left open, the check for holes
        // further down would have nothing to find.
        EXPECT_GT(std::count(shown[i].begin(), shown[i].end(), -1L), 0) << "the page shows";
        EXPECT_EQ(frames[i].delayMs, int(jiffies[i] * 1000 / 60));
        const wxImage& got = frames[i].picture;
        ASSERT_EQ(got.GetSize(), wxSize(W, H));
        ASSERT_TRUE(got.HasAlpha());
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const long want = shown[i][y * W + x];
                const bool hole = got.GetAlpha(x, y) == 0;
                const long colour =
                    long(got.GetRed(x, y)) << 16 | got.GetGreen(x, y) << 8 | got.GetBlue(x, y);
                wrong += want < 0 ? !hole : (hole || colour != want);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Decoder, AnOpaqueAnimationsFramesArePlayedExactly)
{
    // Full palettes of 256 colours, odd sizes, and no hole anywhere; the
    // largest frames are each larger than the pipe, so they cross in many
    // rounds, the last read from pages the pipe holds after the helper ended.
    const struct
    {
        int w, h, frames;
    } cases[] = {{160, 121, 3}, {1, 1, 2}, {333, 7, 4}, {643, 509, 3}};
    unsigned seed = 300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(wxString::Format("%dx%d x%d", c.w, c.h, c.frames).ToStdString());
        wxImageArray frames;
        for (int i = 0; i < c.frames; ++i)
        {
            wxImage reduced;
            wxPalette* palette = nullptr;
            // All 256 entries are asked for, so none is set aside for transparency.
            // WithOwnPalette() then keeps just the colours the reduced picture uses.
            ASSERT_TRUE(wxQuantize::Quantize(PhotoLike(c.w, c.h, seed++), reduced, &palette, 256,
                                             nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE));
            delete palette;
            frames.Add(WithOwnPalette(reduced));
        }
        {
            // The block closes the stream before the helper reads the file; without it the last
            // bytes might still be in a buffer.
            wxFileOutputStream out(In("opaque.gif"));
            ASSERT_TRUE(wxGIFHandler().SaveAnimation(frames, &out, false, 130));
        }
        wxImage image;
        Animation played;
        ASSERT_TRUE(Decode("opaque.gif", image, played)) << log.Problems();
        // The frames as the toolkit reads them from the file. Each fills the canvas and has no
        // hole, so a composed frame has to equal its stored one, byte for byte.
        wxGIFDecoder source;
        wxFileInputStream sourceIn(In("opaque.gif"));
        ASSERT_EQ(source.LoadGIF(sourceIn), wxGIF_OK);
        ASSERT_EQ(played.size(), size_t(c.frames));
        const size_t pixels = size_t(c.w) * c.h;
        for (int i = 0; i < c.frames; ++i)
        {
            wxImage want;
            ASSERT_TRUE(source.ConvertToImage(i, &want));
            const wxImage& got = played[i].picture;
            ASSERT_EQ(got.GetSize(), want.GetSize());
            EXPECT_EQ(memcmp(got.GetData(), want.GetData(), pixels * 3), 0) << i;
            ASSERT_TRUE(got.HasAlpha()) << i;
            // Counts the opaque pixels: all of them must be, as a single 254 or 0 would let the
            // page show through a picture that has no hole.
            EXPECT_EQ(std::count(got.GetAlpha(), got.GetAlpha() + pixels, 255), long(pixels)) << i;
            EXPECT_EQ(played[i].delayMs, 130) << i;
        }
    }
}

// ----------------------------------------------------------------------------
// WebP, decoded by libwebp in the helper
// ----------------------------------------------------------------------------

namespace
{
// Pixels that differ by more than tolerance in a channel, alpha included
// (255 for an image without it).
long WrongPixels(const wxImage& got, const wxImage& want, int tolerance = 0)
{
    // Images of different sizes give -1 and not a count, so the callers' comparison with 0 fails
    // there as well, and no pixel is read outside the smaller one.
    if (got.GetSize() != want.GetSize())
        return -1;
    long wrong = 0;
    for (int y = 0; y < got.GetHeight(); ++y)
        for (int x = 0; x < got.GetWidth(); ++x)
        {
            // A missing alpha channel counts as opaque, so an image without one can equal an image
            // whose alpha is 255 throughout. Tests that care about the difference check HasAlpha()
            // themselves.
            const int a = got.HasAlpha() ? got.GetAlpha(x, y) : 255;
            const int b = want.HasAlpha() ? want.GetAlpha(x, y) : 255;
            // The tolerance applies to the colours alone; the alpha must be equal. With a
            // tolerance of 1, a red of 100 against 101 is right and 100 against 102 is wrong. A
            // pixel counts once however many of its channels differ.
            wrong += std::abs(got.GetRed(x, y) - want.GetRed(x, y)) > tolerance ||
                     std::abs(got.GetGreen(x, y) - want.GetGreen(x, y)) > tolerance ||
                     std::abs(got.GetBlue(x, y) - want.GetBlue(x, y)) > tolerance || a != b;
        }
    return wrong;
}

// A profile for ink (CMYK) values, which no WebP holds.
std::string InkProfile()
{
    cmsHPROFILE ink = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300);
    // cmsSaveProfileToMem() is called twice: given no buffer it only reports the length, and with
    // one of that length it writes the profile.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(ink, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(ink, &bytes[0], &size);
    cmsCloseProfile(ink);
    return bytes;
}

// A photo-like picture written as PNG for cwebp; alpha only 0 or 255 when
// binary.
wxString PhotoPng(const wxString& path, int w, int h, unsigned seed, bool alpha,
                  bool binary = false)
{
    wxImage photo = PhotoLike(w, h, seed, alpha);
    // The two extremes are made from the photo's own alpha at its middle value. The path comes
    // back as the result, so a call can stand where the file's name is needed.
    if (alpha && binary)
        for (int i = 0; i < w * h; ++i)
            photo.GetAlpha()[i] = photo.GetAlpha()[i] < 128 ? 0 : 255;
    photo.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}
} // namespace

TEST_F(Decoder, WebpPicturesComeBackAsLibwebpDecodesThem)
{
    // Lossy and lossless, with and without alpha, odd sizes: byte for byte
    // what dwebp gives, alpha straight, not premultiplied.
    const struct
    {
        int w, h;
        bool alpha;
        std::vector<std::string> options;
        int everywhere = -1; // an alpha on every pixel; -1: the photo's own
    } cases[] = {
        {97, 61, false, {"-q", "80"}},
        {333, 17, true, {"-q", "90", "-alpha_q", "70"}},
        {1, 1, false, {"-q", "50"}},
        {129, 130, true, {"-lossless", "-exact"}},
        {64, 3, false, {"-lossless"}},
        // Partly clear everywhere, no pixel fully clear: still transparent.
        {75, 41, true, {"-q", "85"}, 128},
        {38, 23, true, {"-lossless", "-exact"}, 128},
    };
    unsigned seed = 500;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(
            wxString::Format("%dx%d %s %d", c.w, c.h, c.options[0], c.everywhere).ToStdString());
        const wxString png = PhotoPng(In("source.png"), c.w, c.h, seed++, c.alpha);
        // The photo is read back, given one alpha on every pixel and written over the same file.
        // No pixel is then fully clear or fully opaque, so a decoder that looked only for clear
        // pixels to decide on transparency would miss it.
        if (c.everywhere >= 0)
        {
            wxImage photo(png);
            ASSERT_TRUE(photo.HasAlpha());
            std::fill(photo.GetAlpha(), photo.GetAlpha() + c.w * c.h, (unsigned char)c.everywhere);
            ASSERT_TRUE(photo.SaveFile(png, wxBITMAP_TYPE_PNG));
        }
        std::vector<std::string> args = {"cwebp", "-quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {png.ToStdString(), "-o", In("picture.webp").ToStdString()});
        ASSERT_TRUE(RunTool(args));
        // The reference comes from the library's own command-line decoder reading the same file.
        // That allows an exact comparison for the lossy rows too, where the photo itself would
        // differ.
        const wxImage want = Dwebp(In("picture.webp"));
        ASSERT_TRUE(want.IsOk());

        wxImage image;
        Animation played;
        ASSERT_TRUE(Decode("picture.webp", image, played)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_TRUE(played.empty());
        ASSERT_EQ(image.HasAlpha(), c.alpha);
        EXPECT_EQ(WrongPixels(image, want), 0);
        if (c.alpha)
        {
            // Counts the clear and the partly clear pixels, to make sure that the row really tried
            // both and that no partial value was rounded to one of the ends.
            const long clear = std::count(image.GetAlpha(), image.GetAlpha() + c.w * c.h, 0);
            const long partial = std::count_if(image.GetAlpha(), image.GetAlpha() + c.w * c.h,
                                               [](unsigned char a) { return a > 0 && a < 255; });
            if (c.everywhere < 0)
            {
                EXPECT_GT(clear, 0);
                EXPECT_GT(partial, 0) << "partial alpha stays partial";
            }
            else
            {
                EXPECT_EQ(std::count(image.GetAlpha(), image.GetAlpha() + c.w * c.h,
                                     (unsigned char)c.everywhere),
                          c.w * c.h)
                    << "partial alpha everywhere stays so";
            }
        }
        EXPECT_TRUE(CopiesWritten().empty());
    }

    // Made by another program's encoder, lossy and lossless, with alpha.
    for (const char* options : {"[Q=75]", "[lossless]"})
    {
        // The options are appended to the output's name in brackets, which is how vips takes them,
        // so they must not become an argument of their own.
        SCOPED_TRACE(options);
        const wxString png = PhotoPng(In("other.png"), 123, 77, seed++, true);
        ASSERT_TRUE(
            RunTool({"vips", "copy", png.ToStdString(), In("other.webp").ToStdString() + options}));
        const wxImage want = Dwebp(In("other.webp"));
        ASSERT_TRUE(want.IsOk());
        wxImage image;
        Animation played;
        ASSERT_TRUE(Decode("other.webp", image, played)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(WrongPixels(image, want), 0);
    }
}

TEST_F(Decoder, AWebpsProfileIsAppliedAsAJpegsAndItsExifOrientationIsNot)
{
    // Stored in Adobe RGB, with an EXIF orientation that browsers leave
    // alone (they read only a WebP's profile chunk): converted, and shown at
    // its stored size and way up. Lossless, so only the conversion stands
    // between the photo and what comes back.
    const std::string adobe = ProfileFile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
    // And an animation of two such photos, whose frames are converted
    // alike.
    const wxImage stored = ConvertedFromSrgb(SeededPhoto(91, 57, 41), adobe);
    // The second photo has a seed of its own, so the animation's frames differ and the checks can
    // tell them apart.
    const wxImage storedNext = ConvertedFromSrgb(SeededPhoto(91, 57, 42), adobe);
    ASSERT_TRUE(stored.SaveFile(In("stored.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(storedNext.SaveFile(In("next.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-lossless", In("stored.png").ToStdString(), "-o",
                         In("plain.webp").ToStdString()}));
    ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-lossless", In("next.png").ToStdString(), "-o",
                         In("next.webp").ToStdString()}));
    ASSERT_TRUE(
        RunTool({"webpmux", "-frame", In("plain.webp").ToStdString(), "+100", "-frame",
                 In("next.webp").ToStdString(), "+100", "-o", In("moving.webp").ToStdString()}));
    WriteBytes(In("adobe.icc"), adobe);
    // 600 equal bytes, which cannot be read as a profile. The file made from them is opened
    // further down, where the colours have to stay as stored.
    WriteBytes(In("garbage.icc"), std::string(600, '\x5a'));
    // The profile is added to the finished files, for the still picture and the animation alike,
    // so the coded pixels are the same with and without it.
    for (const char* plain : {"plain.webp", "moving.webp"})
        ASSERT_TRUE(RunTool({"webpmux", "-set", "icc", In("adobe.icc").ToStdString(),
                             In(plain).ToStdString(), "-o",
                             In(wxString("profiled-") + plain).ToStdString()}));
    ASSERT_TRUE(RunTool({"webpmux", "-set", "icc", In("garbage.icc").ToStdString(),
                         In("plain.webp").ToStdString(), "-o", In("broken.webp").ToStdString()}));

    for (const int orientation : {1, 3, 6, 8})
        for (const bool moving : {false, true})
        {
            SCOPED_TRACE(wxString::Format("%d %d", orientation, moving).ToStdString());
            // A TIFF header, little-endian, with one entry: the orientation.
            std::string exif("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
            // The orientation goes in as a 16-bit number in a field of four bytes, padded with
            // zeros, and four more zeros say that no further directory follows. With the 18 bytes
            // above this makes 26.
            exif += char(orientation) + std::string(3, '\0') + std::string(4, '\0');
            WriteBytes(In("turn.exif"), exif);
            ASSERT_TRUE(
                RunTool({"webpmux", "-set", "exif", In("turn.exif").ToStdString(),
                         In(moving ? "profiled-moving.webp" : "profiled-plain.webp").ToStdString(),
                         "-o", In("photo.webp").ToStdString()}));
            wxImage image;
            Animation played;
            ASSERT_TRUE(Decode("photo.webp", image, played)) << log.Problems();
            EXPECT_TRUE(log.Empty()) << log.Problems();
            const wxImage want = ConvertedToSrgb(stored, adobe);
            ASSERT_EQ(image.GetSize(), stored.GetSize()) << "at its stored size";
            // Two levels of difference are allowed for rounding, as the colours went from sRGB to
            // the profile and back in 8-bit steps.
            const Difference d = Compare(image, want);
            EXPECT_LE(d.largest, 2);
            // The stored pixels must be clearly farther from the wanted ones than the result is.
            // Otherwise a helper that ignored the profile could pass too.
            EXPECT_GT(Compare(stored, want).mean, 2 * d.mean + 1)
                << "converted, not left as stored";
            if (orientation != 1)
            {
                const wxImage turned = Upright(want, orientation);
                // Orientation 3, a half turn, keeps the size of 91 x 57, so only the pixels can
                // show it. The quarter turns 6 and 8 would give 57 x 91, which the check of the
                // size above has already ruled out.
                if (turned.GetSize() == want.GetSize())
                {
                    EXPECT_GT(Compare(turned, image).mean, 10 * d.mean + 5) << "not turned";
                }
            }
            ASSERT_EQ(played.size(), moving ? 2u : 0u);
            const wxImage wants[] = {want, ConvertedToSrgb(storedNext, adobe)};
            for (size_t i = 0; i < played.size(); ++i)
            {
                ASSERT_EQ(played[i].picture.GetSize(), want.GetSize()) << i;
                EXPECT_LE(Compare(played[i].picture, wants[i]).largest, 2) << i;
            }
        }

    // A profile that is no profile, or one for pixels a WebP cannot hold
    // (grey, ink, Lab): the picture opens as stored, in colour, and the user
    // is told which file's colours are not converted.
    WriteBytes(In("grey.icc"), ProfileFile("/usr/share/color/icc/Gray.icc"));
    WriteBytes(In("lab.icc"), ProfileFile("/usr/share/color/icc/ITULab.icc"));
    WriteBytes(In("ink.icc"), InkProfile());
    // Puts profiles that do exist, but for other kinds of colour, onto the picture without one, so
    // what is refused is the profile's colour space and not its form.
    for (const char* icc : {"grey.icc", "lab.icc", "ink.icc"})
        ASSERT_TRUE(RunTool({"webpmux", "-set", "icc", In(icc).ToStdString(),
                             In("plain.webp").ToStdString(), "-o",
                             In(wxString(icc) + ".webp").ToStdString()}));
    for (const char* name : {"broken.webp", "grey.icc.webp", "lab.icc.webp", "ink.icc.webp"})
    {
        SCOPED_TRACE(name);
        log.Clear();
        wxImage image;
        Animation played;
        ASSERT_TRUE(Decode(name, image, played)) << log.Problems();
        EXPECT_TRUE(
            log.Mentions(wxString::Format("The colour profile in \"%s\" cannot be used", name)))
            << log.Problems();
        EXPECT_TRUE(
            log.Mentions(wxString::Format(L"Il profilo colore di \"%s\" non si può usare", name)));
        // No tolerance: the profile was not used, so the pixels are the stored ones, and the
        // lossless coding brought them through unchanged.
        EXPECT_EQ(WrongPixels(image, stored), 0);
    }
}

TEST_F(Decoder, AnAnimatedWebpsFramesAreComposedAsAPlayerShowsThem)
{
    // Frames of their own place, blending, disposal and delay, written with
    // webpmux; what a player shows is composed here from the frames alone.
    const int W = 45, H = 33;
    // Each row is a frame with its place, its written and its played delay, whether it is blended
    // onto the canvas, and whether its rectangle is cleared afterwards. The third is written with
    // 0 ms and plays for 100. The places are even numbers because WebP stores them halved.
    const struct
    {
        int x, y, w, h;
        int delay, played;
        bool blend, clearAfter;
    } placed[] = {
        {0, 0, W, H, 70, 70, true, false},     // partial alpha onto the empty canvas
        {6, 4, 19, 13, 250, 250, false, true}, // replaces what is below, then cleared
        {10, 2, 25, 27, 0, 100, true, false},  // holes show what is below
        {0, 0, W, H, 1000, 1000, true, false}, // holes show the previous frames
    };
    std::vector<wxImage> sources;
    std::vector<std::string> mux = {"webpmux"};
    unsigned seed = 600;
    for (size_t i = 0; i < std::size(placed); ++i)
    {
        const auto& s = placed[i];
        const wxString png =
            PhotoPng(In(wxString::Format("f%zu.png", i)), s.w, s.h, seed++, true, i > 0);
        // The sources are read from the PNG files and not from the WebP ones. The coding is
        // lossless and -exact keeps the colours under clear pixels as well, so the two hold the
        // same.
        sources.push_back(wxImage(png));
        const std::string webp = In(wxString::Format("f%zu.webp", i)).ToStdString();
        ASSERT_TRUE(
            RunTool({"cwebp", "-quiet", "-lossless", "-exact", png.ToStdString(), "-o", webp}));
        // Writes the frame's parameters the way webpmux takes them: delay, x, y, 1 to clear
        // afterwards, and +b or -b for blending. The second frame's are "+250+6+4+1-b".
        mux.insert(mux.end(), {"-frame", webp,
                               wxString::Format("+%d+%d+%d+%d%s", s.delay, s.x, s.y,
                                                s.clearAfter ? 1 : 0, s.blend ? "+b" : "-b")
                                   .ToStdString()});
    }
    mux.insert(mux.end(), {"-loop", "0", "-o", In("moving.webp").ToStdString()});
    ASSERT_TRUE(RunTool(mux));

    // The canvas: RGBA, transparent at first.
    std::vector<unsigned char> canvas(W * H * 4, 0);
    std::vector<wxImage> shown;
    for (size_t i = 0; i < std::size(placed); ++i)
    {
        const auto& s = placed[i];
        const wxImage& f = sources[i];
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
            {
                // The place on the canvas, four bytes a pixel, found from the frame's offset plus
                // the position within the frame.
                unsigned char* d = &canvas[((s.y + y) * W + s.x + x) * 4];
                const int a = f.GetAlpha(x, y);
                // Blended, a clear pixel leaves what is below it. Unblended it goes on to the copy
                // and makes a hole in the canvas, which is what the second frame is there for.
                if (s.blend && a == 0)
                    continue;
                // This small model copies pixels and does not mix them. That is right only for
                // opaque or clear pixels, or for a partial one over an empty place; the assertion
                // stops the test should the frames ever be changed so that it no longer holds.
                ASSERT_TRUE(a == 255 || a == 0 || d[3] == 0) << "partial only onto the empty";
                d[0] = f.GetRed(x, y), d[1] = f.GetGreen(x, y), d[2] = f.GetBlue(x, y);
                d[3] = static_cast<unsigned char>(a);
            }
        // The recorded frame is the canvas laid on white, with an alpha of 0 or 255 only. A colour
        // of 100 at alpha 128 becomes (100 * 128 + 255 * 127 + 127) / 255 = 177, and the pixel
        // counts as opaque. A hole is written as black, to match the holes blackened in the result
        // below.
        wxImage frame(W, H, false);
        frame.InitAlpha();
        for (int p = 0; p < W * H; ++p)
        {
            const unsigned a = canvas[p * 4 + 3];
            frame.GetAlpha()[p] = a == 0 ? 0 : 255;
            for (int k = 0; k < 3; ++k)
                frame.GetData()[p * 3 + k] =
                    a == 0 ? 0
                           : static_cast<unsigned char>(
                                 (canvas[p * 4 + k] * a + 255 * (255 - a) + 127) / 255);
        }
        shown.push_back(frame);
        // Done after the frame is recorded, as the clearing is first seen in the next one. The
        // rectangle is cleared row by row, since its rows do not lie next to each other on the
        // canvas.
        if (s.clearAfter)
            for (int y = 0; y < s.h; ++y)
                std::memset(&canvas[((s.y + y) * W + s.x) * 4], 0, size_t(s.w) * 4);
    }

    wxImage image;
    Animation played;
    ASSERT_TRUE(Decode("moving.webp", image, played)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
    ASSERT_EQ(played.size(), std::size(placed));
    for (size_t i = 0; i < std::size(placed); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].delayMs, placed[i].played);
        // A real copy, because the loop below writes into the holes, and images that merely share
        // their data would be changed along with it.
        wxImage got = played[i].picture.Copy();
        ASSERT_EQ(got.GetSize(), wxSize(W, H));
        ASSERT_TRUE(got.HasAlpha());
        long holes = 0;
        for (int p = 0; p < W * H; ++p)
            if (got.GetAlpha()[p] == 0)
            {
                std::memset(got.GetData() + p * 3, 0, 3); // a hole's colour is nobody's
                ++holes;
            }
        // One step of rounding where libwebp blends a partial pixel.
        EXPECT_EQ(WrongPixels(got, shown[i], 1), 0);
        EXPECT_GT(holes, 0);
    }
    // The still picture is the first frame, its alpha as stored.
    EXPECT_EQ(WrongPixels(image, sources[0], 1), 0);
    EXPECT_TRUE(CopiesWritten().empty());
}

TEST_F(Decoder, AWebpAnimationPastTheBoundsOpensAsItsStillFirstFrame)
{
    // Past the frames the pane plays, or the pixels it composes, or on a
    // canvas wider than the pane shows: the first frame alone, decoded in a
    // moment, no message, and the status bar's note of why it stands still.
    const struct
    {
        int side;
        unsigned frames;
        bool plays;
        Messages::Id why;
        int canvasWidth; // 0: the frames' own
    } cases[] = {
        {2, DecoderLimits::maxAnimationFrames + 904, false, Messages::AnimationTooLong, 0},
        {2, 300, true, Messages::Count, 0},
        {3000, 4, false, Messages::AnimationTooLong, 0},
        {2, 3, false, Messages::AnimationTooLarge, 40000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frames << " " << c.canvasWidth);
        // The seed depends on the number of frames alone; one picture serves for every frame of a
        // row, as only their number and size matter.
        const wxString png = PhotoPng(In("tiny.png"), c.side, c.side, 700 + c.frames, false);
        ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-m", "0", png.ToStdString(), "-o",
                             In("tiny.webp").ToStdString()}));
        std::vector<std::string> mux = {"webpmux"};
        for (unsigned i = 0; i < c.frames; ++i)
            mux.insert(mux.end(), {"-frame", In("tiny.webp").ToStdString(), "+40"});
        mux.insert(mux.end(), {"-o", In("long.webp").ToStdString()});
        ASSERT_TRUE(RunTool(mux));
        if (c.canvasWidth)
        {
            // The canvas's width is changed in the finished file: after the 12 bytes of the RIFF
            // header and 8 of the chunk's own come four bytes of flags, then the width less one in
            // three bytes, low one first. 39999 is 0x9C3F, so 3F 9C 00 is written.
            std::string bytes = ReadAll(In("long.webp"));
            ASSERT_EQ(bytes.substr(12, 4), "VP8X");
            for (int k = 0; k < 3; ++k)
                bytes[24 + k] = char((c.canvasWidth - 1) >> (8 * k));
            WriteBytes(In("long.webp"), bytes);
        }

        wxImage image;
        Animation played;
        wxString note;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(DecodeInHelper(In("long.webp"), image, played, 25, KeepWaiting(), &note))
            << log.Problems();
        // Only the rows that do not play are timed. They must be given up on the strength of the
        // declared numbers, before the frames are decoded.
        if (!c.plays)
        {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        }
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(note,
                  c.plays ? wxString() : Messages::SayBecause(Messages::FirstFrameOnly, c.why));
        EXPECT_EQ(played.size(), c.plays ? c.frames : 0u);
        const wxRect frame(0, 0, c.side, c.side);
        // The still picture has the size of the canvas, here perhaps 40000 x 2, with the first
        // frame in its corner. The comparison is made on that corner alone.
        ASSERT_EQ(image.GetSize(), wxSize(c.canvasWidth ? c.canvasWidth : c.side, c.side));
        EXPECT_EQ(WrongPixels(image.GetSubImage(frame), Dwebp(In("tiny.webp"))), 0);
    }
}

namespace
{
// An animation of the given PNG files, each shown for 100 ms from the
// canvas's corner; false when webpmux fails.
bool WebpAnimation(const std::vector<wxString>& pngs, const wxString& path,
                   const std::vector<std::string>& options = {"-lossless"})
{
    std::vector<std::string> mux = {"webpmux"};
    // A picture that comes back as a later frame is encoded once: cwebp
    // makes the same bytes of it each time, and long animations repeat two.
    std::map<wxString, std::string> encoded;
    for (size_t i = 0; i < pngs.size(); ++i)
    {
        // A reference into the map: the first time a picture is met the entry is an empty string,
        // and filling it in marks the picture as encoded. The file's name carries the index of
        // that first frame, so the first picture is at the path with ".0.webp" added, where other
        // tests look for it.
        std::string& webp = encoded[pngs[i]];
        if (webp.empty())
        {
            webp = (path + wxString::Format(".%zu.webp", i)).ToStdString();
            std::vector<std::string> args = {"cwebp", "-quiet"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {pngs[i].ToStdString(), "-o", webp});
            if (!RunTool(args))
                return false;
        }
        // Every frame is listed, also a repeated one, so the order and the number of frames follow
        // the list given even when only two files were encoded.
        mux.insert(mux.end(), {"-frame", webp, "+100"});
    }
    mux.insert(mux.end(), {"-o", path.ToStdString()});
    return RunTool(mux);
}
} // namespace

TEST_F(Decoder, AWebpAnimationWithADamagedLaterFrameOpensAsItsFirstAndSaysSo)
{
    const wxString first = PhotoPng(In("first.png"), 40, 30, 1000, false);
    const wxString second = PhotoPng(In("second.png"), 40, 30, 1001, false);
    ASSERT_TRUE(WebpAnimation({first, second}, In("moving.webp")));
    // The second frame's lossless data garbled past its header: its chunks
    // stay in order, only its pixels cannot be had.
    std::string bytes = ReadAll(In("moving.webp"));
    // The inner search finds the first frame's chunk, and the outer one starts behind its name to
    // find the second.
    const size_t frame = bytes.find("ANMF", bytes.find("ANMF") + 4);
    ASSERT_NE(frame, std::string::npos);
    // A frame's chunk has 8 bytes of name and length and 16 of place, size and delay, so its
    // picture begins at 24. The check makes sure that the coded data is where the next lines
    // change it.
    ASSERT_EQ(bytes.substr(frame + 24, 4), "VP8L");
    // Skips the inner chunk's name and length and 15 bytes of its data, and overwrites everything
    // from there on. The lengths stay as they were, so the file still splits into the same chunks.
    for (size_t i = frame + 24 + 8 + 15; i < bytes.size(); ++i)
        bytes[i] = '\xff';
    WriteBytes(In("moving.webp"), bytes);

    wxImage image;
    Animation played;
    wxString note;
    ASSERT_TRUE(DecodeInHelper(In("moving.webp"), image, played, 25, KeepWaiting(), &note))
        << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(note, Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationDamaged));
    // The Italian half names the damage as well. The comparison above builds its text with the
    // same function as the program, so this word checks the text itself.
    EXPECT_TRUE(note.Contains("danneggiata")) << note;
    EXPECT_EQ(WrongPixels(image, Dwebp(In("moving.webp.0.webp"))), 0);
}

TEST_F(Decoder, AnOpaqueWebpAnimationComesBackWithoutAlpha)
{
    // Its canvas is RGBA whatever its frames hold: a picture saved from it
    // must not carry an alpha channel that says nothing. One whose frames
    // leave holes keeps its alpha.
    const struct
    {
        bool holes;
        std::vector<std::string> options;
    } cases[] = {
        {false, {"-lossless"}},
        {false, {"-q", "80"}},
        {true, {"-lossless"}},
    };
    unsigned seed = 1100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.holes << " " << c.options[0]);
        // The first picture decides the row: with holes its alpha has only clear and opaque
        // pixels, and without them it has no alpha at all. The second is opaque in each row, so
        // the holes can come only from the first.
        const wxString a = PhotoPng(In("a.png"), 37, 29, seed++, c.holes, true);
        const wxString b = PhotoPng(In("b.png"), 37, 29, seed++, false);
        ASSERT_TRUE(WebpAnimation({a, b}, In("moving.webp"), c.options));
        wxImage image;
        Animation played;
        ASSERT_TRUE(Decode("moving.webp", image, played)) << log.Problems();
        EXPECT_EQ(played.size(), 2u);
        EXPECT_EQ(image.HasAlpha(), c.holes);
        EXPECT_EQ(WrongPixels(image, Dwebp(In("moving.webp.0.webp"))), 0);
        // Saving and reading back tries the consequence that matters to the user: the PNG has an
        // alpha channel only if the picture has something to say with it.
        ASSERT_TRUE(image.SaveFile(In("saved.png"), wxBITMAP_TYPE_PNG));
        EXPECT_EQ(wxImage(In("saved.png")).HasAlpha(), c.holes);
    }
}

TEST_F(Decoder, AProfiledWebpAnimationBuildsItsConversionOnce)
{
    // A table profile costs far more to build into a conversion than a
    // small frame costs to convert: built for each of a thousand frames it
    // would take the helper past its processor time.
    const std::string icc = SwappingTableProfile();
    WriteBytes(In("swap.icc"), icc);
    const wxString a = PhotoPng(In("a.png"), 16, 12, 1200, false);
    const wxString b = PhotoPng(In("b.png"), 16, 12, 1201, false);
    std::vector<wxString> pngs;
    // Two pictures in turn, which WebpAnimation() encodes once each. The frames differ from their
    // neighbours, so a conversion applied to the wrong frame, or to one only, would show.
    for (int i = 0; i < 1000; ++i)
        pngs.push_back(i % 2 ? b : a);
    ASSERT_TRUE(WebpAnimation(pngs, In("plain.webp")));
    ASSERT_TRUE(RunTool({"webpmux", "-set", "icc", In("swap.icc").ToStdString(),
                         In("plain.webp").ToStdString(), "-o", In("long.webp").ToStdString()}));
    const wxImage wants[] = {ConvertedToSrgb(wxImage(a), icc), ConvertedToSrgb(wxImage(b), icc)};

    // Decoded here, counting the conversions built.
    const std::string bytes = ReadAll(In("long.webp"));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The header is read first and its result handed to Decode(), in the order the decoding needs.
    // The string must stay alive and unchanged meanwhile, as data points into it.
    const WebpPicture::Declared declared = WebpPicture::Declare(data, bytes.size());
    ASSERT_EQ(declared.frames, 1000u);
    wxImage image;
    Animation played;
    AnimationFrames::Unplayed unplayed;
    Messages::Id why;
    // The counter belongs to the whole process and has already counted the conversions made for
    // wants above, so only its increase during the decode is compared.
    const unsigned long before = UprightSrgb::ProfilesOpenedForTesting();
    ASSERT_EQ(WebpPicture::Decode(data, bytes.size(), declared, "long.webp", image, played,
                                  unplayed, why),
              WebpPicture::Outcome::Decoded);
    EXPECT_EQ(UprightSrgb::ProfilesOpenedForTesting() - before, 1u);
    ASSERT_EQ(played.size(), 1000u);
    EXPECT_LE(Compare(image, wants[0]).largest, 2);
    // Makes sure that the profile changes this picture visibly; with one that changed nothing, the
    // comparisons would hold even if no conversion took place.
    EXPECT_GT(Compare(wxImage(a), wants[0]).mean, 10) << "the profile changes the colours";
    for (const size_t i : {0, 1, 998, 999})
        EXPECT_LE(Compare(played[i].picture, wants[i % 2]).largest, 2) << i;

    // And in the helper, within its bounds.
    log.Clear();
    // The count above comes from this process, and this second decode from the helper, where the
    // limits on time and memory are in force. All the frames must arrive there too.
    ASSERT_TRUE(Decode("long.webp", image, played)) << log.Problems();
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_EQ(played.size(), 1000u);
}

TEST_F(Decoder, NoMemoryForAWebpsFramesLeavesItsStillFirstFrame)
{
    const wxString a = PhotoPng(In("a.png"), 33, 21, 1300, true, true);
    const wxString b = PhotoPng(In("b.png"), 33, 21, 1301, false);
    ASSERT_TRUE(WebpAnimation({a, b}, In("moving.webp")));
    const std::string bytes = ReadAll(In("moving.webp"));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const WebpPicture::Declared declared = WebpPicture::Declare(data, bytes.size());
    wxImage image;
    Animation played;
    // Starts as if the animation would play, so that the value checked at the end must have been
    // set by the decode.
    AnimationFrames::Unplayed unplayed = AnimationFrames::Unplayed::Plays;
    Messages::Id why;
    // The switch is thrown just around the one call and put back before the first assertion,
    // because a failing ASSERT leaves the test at once and would otherwise leave it on for the
    // tests that follow.
    WebpPicture::FailFrameMemoryForTesting(true);
    const WebpPicture::Outcome outcome = WebpPicture::Decode(
        data, bytes.size(), declared, "moving.webp", image, played, unplayed, why);
    WebpPicture::FailFrameMemoryForTesting(false);
    ASSERT_EQ(outcome, WebpPicture::Outcome::Decoded);
    EXPECT_TRUE(played.empty());
    // A lack of memory is reported as an animation too large to play and not as a damaged file,
    // and the decode as a whole still succeeds with the first frame.
    EXPECT_EQ(unplayed, AnimationFrames::Unplayed::TooLarge);
    EXPECT_EQ(WrongPixels(image, Dwebp(In("moving.webp.0.webp"))), 0);
}

TEST_F(Decoder, ADamagedWebpGetsAMessageOrWhatItHolds)
{
    // Opaque for the lossy one: its alpha would come first, whole or not.
    const wxString opaque = PhotoPng(In("opaque.png"), 211, 157, 801, false);
    ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-q", "85", opaque.ToStdString(), "-o",
                         In("lossy.webp").ToStdString()}));
    const wxString png = PhotoPng(In("source.png"), 211, 157, 800, true);
    ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-lossless", png.ToStdString(), "-o",
                         In("lossless.webp").ToStdString()}));
    ASSERT_TRUE(
        RunTool({"webpmux", "-frame", In("lossy.webp").ToStdString(), "+80", "-frame",
                 In("lossless.webp").ToStdString(), "+80", "-o", In("moving.webp").ToStdString()}));

    // Cut short: the rows the file holds, with the status bar's note, or a
    // message when it holds none.
    const struct
    {
        const char* from;
        double kept;
        bool opens;
        const char* first; // the whole picture, or the animation's first frame
    } cut[] = {
        {"lossy.webp", 0.6, true, "lossy.webp"},  {"lossless.webp", 0.6, true, "lossless.webp"},
        {"lossy.webp", 0.0, false, ""},           {"moving.webp", 0.8, true, "lossy.webp"},
        {"moving.webp", 0.3, true, "lossy.webp"}, {"moving.webp", 0.02, false, ""},
    };
    for (const auto& c : cut)
    {
        SCOPED_TRACE(wxString::Format("%s %.2f", c.from, c.kept).ToStdString());
        const std::string whole = ReadAll(In(c.from));
        // At least 40 bytes stay, so a row with a share of zero still leaves the beginning of a
        // WebP file to be recognised, without a row of pixels to show.
        const size_t kept = std::max<size_t>(size_t(whole.size() * c.kept), 40);
        WriteBytes(In("cut.webp"), whole.substr(0, kept));
        wxImage image;
        Animation played;
        wxString note;
        log.Clear();
        EXPECT_EQ(DecodeInHelper(In("cut.webp"), image, played, 25, KeepWaiting(), &note), c.opens)
            << log.Problems();
        EXPECT_TRUE(played.empty());
        if (c.opens)
        {
            EXPECT_TRUE(log.Empty()) << log.Problems();
            EXPECT_EQ(note, Messages::Say(Messages::EndsEarly));
            // The picture keeps its full declared size even when its lower rows are missing; only
            // the top 16 rows are compared with the whole one.
            ASSERT_EQ(image.GetSize(), wxSize(211, 157));
            // The top rows are what the whole file gives.
            const wxImage full = Dwebp(In(c.first));
            EXPECT_EQ(WrongPixels(image.GetSubImage(wxRect(0, 0, 211, 16)),
                                  full.GetSubImage(wxRect(0, 0, 211, 16))),
                      0);
        }
        else
        {
            EXPECT_TRUE(log.Mentions("cut.webp")) << log.Problems();
            EXPECT_TRUE(log.Mentions("l'immagine è danneggiata o incompleta")) << log.Problems();
            // What libwebp found, said in each half's own language.
            int told = 0;
            for (const Messages::Id why : {Messages::WebpMalformed, Messages::WebpUnknownFeature,
                                           Messages::WebpEndsBeforeFirstRow})
                told += log.Mentions(Messages::SayBecause(Messages::Damaged, In("cut.webp"), why));
            // The cause depends on where the cut fell, so each of the three messages is tried
            // whole, and exactly one must have been given.
            EXPECT_EQ(told, 1) << log.Problems();
        }
    }

    // Bytes changed at random: a message or a picture, never a crash.
    std::mt19937 random(17);
    for (const char* from : {"lossy.webp", "lossless.webp", "moving.webp"})
        for (int round = 0; round < 6; ++round)
        {
            std::string bytes = ReadAll(In(from));
            // The first 30 bytes are spared, so the file is still recognised as WebP and its
            // declared canvas is kept; the changes fall on what comes after. The generator is
            // seeded, so the same bytes change in every run.
            for (int k = 0; k < 8; ++k)
                bytes[30 + random() % (bytes.size() - 30)] = char(random());
            WriteBytes(In("changed.webp"), bytes);
            wxImage image;
            Animation played;
            log.Clear();
            if (!Decode("changed.webp", image, played))
                EXPECT_TRUE(log.Mentions("changed.webp\": the picture is damaged"))
                    << log.Problems();
            else
                EXPECT_TRUE(image.IsOk());
        }
}

TEST_F(Decoder, AWebpCanvasOverThePixelBoundIsRefusedFromItsHeader)
{
    // An animation whose header declares a canvas of 20000 x 20000 around
    // one small frame.
    const wxString png = PhotoPng(In("small.png"), 8, 8, 900, false);
    ASSERT_TRUE(RunTool(
        {"cwebp", "-quiet", "-lossless", png.ToStdString(), "-o", In("small.webp").ToStdString()}));
    ASSERT_TRUE(
        RunTool({"webpmux", "-frame", In("small.webp").ToStdString(), "+50", "-frame",
                 In("small.webp").ToStdString(), "+50", "-o", In("vast.webp").ToStdString()}));
    std::string bytes = ReadAll(In("vast.webp"));
    ASSERT_EQ(bytes.substr(12, 4), "VP8X");
    // The header stores each side less one, in three bytes with the low one first: 19999 is
    // 0x4E1F, written as 1F 4E 00. The width is at 24 and the height at 27.
    const std::uint32_t side = 20000 - 1;
    for (int k = 0; k < 3; ++k)
        bytes[24 + k] = bytes[27 + k] = char(side >> (8 * k));
    WriteBytes(In("vast.webp"), bytes);

    wxImage image(1, 1);
    Animation frames;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Decode("vast.webp", image, frames));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(log.Mentions("it is larger than 268 megapixels (20000 x 20000 pixels)"))
        << log.Problems();
    EXPECT_TRUE(log.Mentions("più grande di 268 megapixel (20000 x 20000 pixel)"));
    // Both languages together make one line, so a single line end means one message: the helper
    // refused the file once and no decoder added its own.
    EXPECT_EQ(log.Problems().Freq('\n'), 1) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(1, 1));
}

// ----------------------------------------------------------------------------
// HEIF and AVIF
// ----------------------------------------------------------------------------

namespace
{
std::string Path(const wxString& path)
{
    // The path in the file system's encoding, as the command-line tools expect it in their
    // arguments.
    return std::string(path.fn_str());
}

// How many samples of two images of one size differ.
size_t SamplesDiffering(const wxImage& a, const wxImage& b)
{
    // Both images must have the size of the first, as its pixel count governs the loops. The alpha
    // is counted only when both have one, and each channel counts by itself, so one pixel can add
    // up to four.
    const size_t n = size_t(a.GetWidth()) * a.GetHeight();
    size_t differ = 0;
    for (size_t i = 0; i < n * 3; ++i)
        differ += a.GetData()[i] != b.GetData()[i];
    if (a.HasAlpha() && b.HasAlpha())
        for (size_t i = 0; i < n; ++i)
            differ += a.GetAlpha()[i] != b.GetAlpha()[i];
    return differ;
}

int LargestAlphaDifference(const wxImage& a, const wxImage& b)
{
    // Both images need an alpha channel and the same size. The bytes are widened to int before the
    // subtraction, and the result is 0 when all are equal.
    int largest = 0;
    const size_t n = size_t(a.GetWidth()) * a.GetHeight();
    for (size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(int(a.GetAlpha()[i]) - int(b.GetAlpha()[i])));
    return largest;
}

// The mean per-channel difference of two images of one size over the
// pixels at least half opaque in a: under a faint alpha the colours of a
// lossy, premultiplied file are a few levels of the encoder's magnified.
double MeanDifferenceWhereSeen(const wxImage& a, const wxImage& b)
{
    // Adds up three channels for each pixel that counts and divides by as many. With no such pixel
    // the result is 1e9, so a check for a small difference fails and does not pass on an empty
    // sum.
    const size_t n = size_t(a.GetWidth()) * a.GetHeight();
    double sum = 0;
    size_t seen = 0;
    for (size_t i = 0; i < n; ++i)
        if (!a.HasAlpha() || a.GetAlpha()[i] >= 128)
        {
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.GetData()[i * 3 + c]) - int(b.GetData()[i * 3 + c]));
            ++seen;
        }
    return seen ? sum / double(seen * 3) : 1e9;
}

// A grey version of a photo, which the PNG encoder writes as one channel.
wxImage Grey(const wxImage& photo)
{
    wxImage grey = photo.ConvertToGreyscale();
    // Equal channels alone would still be written as three; the option asks the PNG encoder for a
    // single grey channel, which is what makes the HEIF and AVIF encoders see a monochrome
    // picture.
    grey.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_GREY);
    return grey;
}
} // namespace

TEST_F(Decoder, HeifAndAvifPicturesOpenAsLibheifDecodesThemRoundedToEightBits)
{
    // Odd sizes, each depth and chroma layout the encoders write, alpha
    // plain and premultiplied: the helper's pixels are libheif's, at full
    // depth, each sample rounded to 8 bits (never cut), colours divided by
    // a premultiplied alpha.
    const struct
    {
        const char* name;
        // The rows for a premultiplied alpha must end with "-p", as a check below reads the last
        // option to know what to expect. heif-enc's "-p chroma=..." ends in another word and is
        // not mistaken for it.
        std::vector<std::string> encoder; // then the PNG, then the file
        bool alpha, grey;
        // The depth the file must really have. It is asserted on the reference first, so a row
        // meant for 10 bits cannot go by with an encoder that wrote 8.
        int bits;
    } cases[] = {
        {"heic 8-bit 4:2:0", {"heif-enc", "-q", "90"}, false, false, 8},
        {"heic 8-bit 4:2:2", {"heif-enc", "-q", "90", "-p", "chroma=422"}, false, false, 8},
        {"heic 8-bit 4:4:4", {"heif-enc", "-q", "90", "-p", "chroma=444"}, false, false, 8},
        {"heic monochrome", {"heif-enc", "-q", "90"}, false, true, 8},
        {"heic alpha", {"heif-enc", "-q", "90"}, true, false, 8},
        {"avif 8-bit 4:2:0", {"avifenc", "-s", "9", "-y", "420"}, false, false, 8},
        {"avif 10-bit 4:2:2", {"avifenc", "-s", "9", "-d", "10", "-y", "422"}, false, false, 10},
        {"avif 12-bit 4:4:4", {"avifenc", "-s", "9", "-d", "12", "-y", "444"}, false, false, 12},
        {"avif 10-bit monochrome",
         {"avifenc", "-s", "9", "-d", "10", "-y", "400"},
         false,
         true,
         10},
        {"avif 10-bit alpha", {"avifenc", "-s", "9", "-d", "10"}, true, false, 10},
        {"avif premultiplied alpha", {"avifenc", "-s", "9", "-p"}, true, false, 8},
        {"avif 12-bit premultiplied", {"avifenc", "-s", "9", "-d", "12", "-p"}, true, false, 12},
    };
    unsigned seed = 300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The width is 67, 69, 71, 73 or 75 by the seed and the height 45, odd in every row, so
        // the halved colour planes do not come out even.
        const wxImage photo = PhotoLike(67 + int(seed % 5) * 2, 45, seed, c.alpha);
        const wxImage source = c.grey ? Grey(photo) : photo;
        ++seed;
        ASSERT_TRUE(source.SaveFile(In("source.png"), wxBITMAP_TYPE_PNG));
        const wxString file =
            In(wxString::Format("picture%u.%s", seed, c.encoder[0] == "avifenc" ? "avif" : "heic"));
        std::vector<std::string> argv = c.encoder;
        // The two encoders take their output differently: heif-enc after -o, avifenc as the last
        // argument.
        if (argv[0] == "heif-enc")
            argv.insert(argv.end(), {Path(In("source.png")), "-o", Path(file)});
        else
            argv.insert(argv.end(), {Path(In("source.png")), Path(file)});
        ASSERT_TRUE(RunTool(argv));
        const HeifReference reference = DecodedByLibheif(file);
        ASSERT_EQ(reference.bits, c.bits);

        wxImage image;
        Animation frames;
        log.Clear();
        ASSERT_TRUE(Decode(wxFileName(file).GetFullName(), image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_TRUE(frames.empty());
        ASSERT_EQ(image.GetSize(), photo.GetSize());
        ASSERT_EQ(image.HasAlpha(), c.alpha);
        // libheif leaves a premultiplied alpha to its caller.
        EXPECT_EQ(reference.premultiplied, c.encoder.back() == "-p");
        // Without a premultiplied alpha the pixels must equal the reference; with one a step of 1
        // is allowed.
        const Difference fromLibheif = Compare(image, reference.rounded);
        // Dividing by alpha at full depth or after is a step of rounding apart.
        EXPECT_LE(fromLibheif.largest, reference.premultiplied ? 1 : 0) << fromLibheif.mean;
        if (c.alpha)
        {
            EXPECT_EQ(LargestAlphaDifference(image, reference.rounded), 0);
        }
        if (c.bits > 8)
        {
            // Rounding and cutting part for many samples: a 10-bit 7 is 1.74 on the 8-bit scale,
            // which rounds to 2 and is cut to 1. More differences than the picture has columns are
            // asked for, so a few chance ones are not enough.
            EXPECT_GT(SamplesDiffering(image, reference.truncated), size_t(image.GetWidth()))
                << "rounded, not cut";
        }
        // And it is the photo, give or take the encoder's losses.
        EXPECT_LT(MeanDifferenceWhereSeen(image, c.grey ? Grey(photo) : photo), 8.0);
    }
}

TEST_F(Decoder, AHeifsRotationMirrorAndCropApplyAndItsExifOrientationDoesNot)
{
    // The photo as a viewer shows it; the file stores it turned, with the
    // container's transforms (irot, imir) to turn it back, and an EXIF
    // orientation inside that the format says to leave alone.
    const struct
    {
        int container, exif;
    } cases[] = {{1, 6}, {6, 0}, {6, 6}, {3, 8}, {2, 1}, {5, 3}, {7, 7}, {8, 6}, {4, 2}};
    unsigned seed = 400;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "irot/imir " << c.container << ", EXIF " << c.exif);
        // The photo's corners carry known colours, which the check below finds again through
        // CornerColour(). Each row has its own seed and its own file.
        const wxImage photo = SeededPhoto(96, 64, ++seed, 10);
        const wxString name = wxString::Format("turned%u.heic", seed);
        WriteHeicWithOrientations(In(name), photo, c.container, c.exif);
        wxImage image;
        Animation frames;
        log.Clear();
        ASSERT_TRUE(Decode(name, image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        // The quarter turns swap the sides, so a turn left out or made twice would give 64 x 96
        // here.
        ASSERT_EQ(image.GetSize(), photo.GetSize());
        EXPECT_LT(Compare(image, photo).mean, 4.0);
        // Each corner in its place: a wrong turn or mirror moves them.
        const wxPoint at[] = {{4, 4}, {91, 4}, {4, 59}, {91, 59}};
        for (int corner = 0; corner < 4; ++corner)
        {
            const wxColour want = CornerColour(corner);
            const wxPoint p = at[corner];
            // The three channels' differences are added up, and 60 leaves room for a lossy
            // encoder. The points lie 4 pixels inside each corner, 91 being 96 - 5 and 59 being 64
            // - 5, away from the edges.
            EXPECT_LT(std::abs(image.GetRed(p.x, p.y) - want.Red()) +
                          std::abs(image.GetGreen(p.x, p.y) - want.Green()) +
                          std::abs(image.GetBlue(p.x, p.y) - want.Blue()),
                      60)
                << "corner " << corner;
        }
    }

    // A crop (clap), with a rotation and a mirror on top, as avifenc writes
    // them: the size declared and decoded is the cropped, turned one.
    const wxImage photo = SeededPhoto(96, 64, 450, 10);
    ASSERT_TRUE(photo.SaveFile(In("crop.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "-y", "444", "--crop", "8,4,80,56", "--irot", "1",
                         "--imir", "0", Path(In("crop.png")), Path(In("crop.avif"))}));
    wxImage image;
    Animation frames;
    ASSERT_TRUE(Decode("crop.avif", image, frames)) << log.Problems();
    // A quarter turn anticlockwise, then upside down.
    const wxImage expected = photo.GetSubImage(wxRect(8, 4, 80, 56)).Rotate90(false).Mirror(false);
    // The crop of 80 x 56 becomes 56 x 80 by the quarter turn. A decoder that declared the size
    // before the transforms would disagree here with the pixels it gives.
    ASSERT_EQ(image.GetSize(), expected.GetSize());
    EXPECT_LT(Compare(image, expected).mean, 6.0);
    EXPECT_EQ(image.GetSize(), DecodedByLibheif(In("crop.avif")).rounded.GetSize());
}

TEST_F(Decoder, AGridHeifOpensWholeAndAFileOfSeveralImagesAsItsPrimaryStill)
{
    // Six tiles of 64 x 64, composed into one picture, at 8 and 10 bits.
    const wxImage photo = PhotoLike(192, 128, 460);
    ASSERT_TRUE(photo.SaveFile(In("grid.png"), wxBITMAP_TYPE_PNG));
    Animation frames;
    for (const char* depth : {"8", "10"})
    {
        // The photo is 3 * 64 wide and 2 * 64 high, so a grid of 3 x 2 divides it into whole
        // tiles, and the composed picture has the photo's size without any cropping.
        SCOPED_TRACE(depth);
        const wxString name = wxString::Format("grid%s.avif", depth);
        ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "-d", depth, "--grid", "3x2",
                             Path(In("grid.png")), Path(In(name))}));
        wxImage image;
        ASSERT_TRUE(Decode(name, image, frames)) << log.Problems();
        ASSERT_EQ(image.GetSize(), wxSize(192, 128));
        EXPECT_EQ(Compare(image, DecodedByLibheif(In(name)).rounded).largest, 0);
        EXPECT_LT(Compare(image, photo).mean, 8.0);
        EXPECT_TRUE(frames.empty());
    }

    // A photo with its thumbnail: the photo, not the thumbnail.
    ASSERT_TRUE(RunTool({"heif-enc", "-q", "90", "-t", "32", Path(In("grid.png")), "-o",
                         Path(In("with thumbnail.heic"))}));
    // A thumbnail would be 32 pixels at its longer side, so the size alone tells which of the two
    // images was opened.
    wxImage withThumbnail;
    ASSERT_TRUE(Decode("with thumbnail.heic", withThumbnail, frames)) << log.Problems();
    EXPECT_EQ(withThumbnail.GetSize(), wxSize(192, 128));
    EXPECT_LT(Compare(withThumbnail, photo).mean, 8.0);

    // Three frames of one size: a sequence opens as its first, still.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PhotoLike(64, 64, 470 + i)
                        .SaveFile(In(wxString::Format("frame%d.png", i)), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", Path(In("frame0.png")), Path(In("frame1.png")),
                         Path(In("frame2.png")), Path(In("sequence.avif"))}));
    wxImage still;
    ASSERT_TRUE(Decode("sequence.avif", still, frames)) << log.Problems();
    // The three frames have one size, so the size does not tell them apart. The comparison with
    // the first two photos does: near the first and far from the second.
    EXPECT_EQ(still.GetSize(), wxSize(64, 64));
    EXPECT_LT(Compare(still, PhotoLike(64, 64, 470)).mean, 8.0);
    EXPECT_GT(Compare(still, PhotoLike(64, 64, 471)).mean, 20.0) << "the first frame";
    EXPECT_TRUE(frames.empty());

    // With no 'meta' box, no still image: a sequence alone is no picture
    // this program reads, while a file of still images without one is
    // broken.
    const auto withoutMeta = [](std::string file)
    {
        // The box is renamed and not removed: "free" has the same length, so every offset in the
        // file still holds, and readers skip a box of that name. A file without the box gives an
        // empty string, which the check of the length below catches.
        const size_t meta = file.find("meta");
        return meta == std::string::npos ? std::string() : file.replace(meta, 4, "free");
    };
    // The first two have the marks of a sequence, the second through its main brand being
    // overwritten at byte 8, and are said to be no picture. The third has the brands of a still
    // image, so the missing box means damage.
    const struct
    {
        const char* name;
        std::string bytes;
        wxString said;
    } noStill[] = {
        {"only a sequence.avif", withoutMeta(ReadAll(In("sequence.avif"))),
         Messages::Say(Messages::NotAPicture, In("only a sequence.avif"))},
        {"only a sequence.heic",
         withoutMeta(ReadAll(In("with thumbnail.heic"))).replace(8, 4, "msf1"),
         Messages::Say(Messages::NotAPicture, In("only a sequence.heic"))},
        {"no meta box.avif", withoutMeta(ReadAll(In("grid8.avif"))), "damaged or incomplete"},
    };
    for (const auto& c : noStill)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 100u);
        WriteBytes(In(c.name), c.bytes);
        wxImage image(1, 1);
        log.Clear();
        EXPECT_FALSE(Decode(c.name, image, frames));
        EXPECT_TRUE(log.Mentions(c.said)) << log.Problems();
        EXPECT_TRUE(log.Mentions(wxString("\"") + In(c.name) + "\"")) << log.Problems();
        EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message: " << log.Problems();
        EXPECT_EQ(image.GetSize(), wxSize(1, 1));
    }
}

namespace
{
// A file-type box: its size, then the main brand, a minor version and
// the compatible brands.
std::string FileType(const std::string& main, const std::vector<std::string>& compatible)
{
    // The size covers itself and the name, 8 bytes, then the main brand, four bytes of minor
    // version and four for each compatible brand: two of them make 8 + 8 + 8 = 24.
    std::string brands = main + std::string(4, '\0');
    for (const std::string& b : compatible)
        brands += b;
    return BigEndian(std::uint32_t(8 + brands.size())) + "ftyp" + brands;
}

// A file's item types, each named by the file's item list, changed from one
// coding's to another's.
std::string ItemsRetyped(std::string file, const std::string& from, const std::string& to)
{
    // Goes from one entry of the item list to the next. The type must begin within 20 bytes of the
    // entry's name; a match farther off belongs to something else, such as a later entry, and is
    // left alone. Both codings have four letters, so no box changes its length.
    for (size_t at = file.find("infe"); at != std::string::npos; at = file.find("infe", at + 1))
    {
        const size_t type = file.find(from, at);
        if (type != std::string::npos && type < at + 20)
            file.replace(type, 4, to);
    }
    return file;
}
} // namespace

TEST(HeifRecognition, AFileOfTheFamilyIsKnownByAnyBrandItsFileTypeBoxNames)
{
    // Another box behind the first, as real files have, to show that the search for brands stops
    // where the box says it ends.
    const std::string after = BigEndian(8) + "meta" + std::string(4, '\0');
    // The rows try the box's limits. A size of 16 ends before the brand that follows; 12 leaves no
    // room for the minor version. A size of 1 means that the real one follows in eight bytes, here
    // 28, and 0 that the box runs to the end of the file. A file that ends early is judged by the
    // brands it still has, here "mif1" at byte 16.
    const struct
    {
        const char* what;
        std::string bytes;
        bool known;
    } cases[] = {
        {"HEIC as heif-enc writes it", FileType("heic", {"mif1", "heic"}) + after, true},
        {"images in any coding, HEVC among the compatible", FileType("mif1", {"mif1", "heic"}),
         true},
        {"AVIF", FileType("avif", {"avif", "mif1", "miaf"}), true},
        {"an AVIF sequence", FileType("avis", {"avis", "msf1", "miaf"}), true},
        {"another family's main brand, HEIF's among the compatible",
         FileType("isom", {"iso2", "mp41", "avif"}), true},
        {"a structural brand alone", FileType("miaf", {}), true},
        {"JPEG 2000 in HEIF", FileType("j2ki", {"j2ki"}), true},
        {"an MP4 video", FileType("isom", {"isom", "iso2", "mp41"}) + after, false},
        {"a QuickTime movie", FileType("qt  ", {"qt  "}), false},
        {"a HEIF brand past the end of its box",
         BigEndian(16) + "ftyp" + "isom" + std::string(4, '\0') + "heic", false},
        {"a box too short to name a brand", BigEndian(12) + "ftypheic" + std::string(4, '\0'),
         false},
        {"another box first", BigEndian(16) + "moovheic" + std::string(8, '\0'), false},
        {"a 64-bit box size",
         BigEndian(1) + "ftyp" + BigEndian(0) + BigEndian(28) + "isom" + std::string(4, '\0') +
             "mif1",
         true},
        {"a box to the end of the file",
         BigEndian(0) + "ftyp" + "isom" + std::string(4, '\0') + "mp41" + "heix", true},
        {"a file cut within its compatible brands",
         FileType("isom", {"mif1", "heic"}).substr(0, 20), true},
        {"fewer bytes than a box",
         std::string("\0\0\0\x18"
                     "ftypmif",
                     11),
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HeifPicture::Recognise(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                         c.bytes.size()),
                  c.known);
    }
}

TEST_F(Decoder, AHeifBrandedForItsStructureFirstOpensAndOneCodedAsNothingHereReadsIsNoPicture)
{
    // A photo, a second image and a thumbnail of each, as libheif's own
    // example is, but branded as such files often are: "mif1" (images in
    // any coding) first, the coding among the compatible brands.
    const wxImage photo = PhotoLike(131, 87, 500), second = PhotoLike(131, 87, 501);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(second.SaveFile(In("second.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"heif-enc", "-q", "90", "-t", "40", Path(In("photo.png")),
                         Path(In("second.png")), "-o", Path(In("two.heic"))}));
    const std::string heic = ReadAll(In("two.heic"));
    // The size of a box takes four bytes, high one first. With the first two zero it can be read
    // from the other two, as is done below.
    ASSERT_EQ(heic.substr(0, 2), std::string(2, '\0'));
    ASSERT_EQ(heic.substr(4, 8), "ftypheic");
    const size_t box = size_t(heic[2]) << 8 | (unsigned char)heic[3]; // a short box
    // 16 bytes for the size, name, main brand and minor version, and two brands of four: less than
    // 24 would not hold the brandings of the table.
    ASSERT_GE(box, size_t(24));
    const struct
    {
        const char* name;
        const char* main;
        std::vector<std::string> compatible;
    } brandings[] = {
        {"branded mif1.heic", "mif1", {"mif1", "heic"}},
        {"branded isom.heif", "isom", {"heic", "mif1"}},
    };
    const wxImage reference = DecodedByLibheif(In("two.heic")).rounded;
    for (const auto& b : brandings)
    {
        SCOPED_TRACE(b.name);
        std::vector<std::string> compatible = b.compatible;
        // The box keeps its length, and the boxes after it their places.
        while (8 + 8 + 4 * compatible.size() < box)
            compatible.push_back(compatible.back());
        const std::string ftyp = FileType(b.main, compatible);
        // The item locations in the later boxes count from the start of the file, so a first box
        // of another length would move the coded pictures away from where the file says they are.
        // Repeating the last brand fills it up without adding anything new.
        ASSERT_EQ(ftyp.size(), box);
        WriteBytes(In(b.name), ftyp + heic.substr(box));
        wxImage image;
        Animation frames;
        log.Clear();
        ASSERT_TRUE(Decode(b.name, image, frames)) << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        ASSERT_EQ(image.GetSize(), photo.GetSize()) << "the photo, not its thumbnail";
        // The result must equal the decoding of the file before it was branded anew, as nothing
        // but the brands has changed.
        EXPECT_EQ(Compare(image, reference).largest, 0);
        EXPECT_LT(Compare(image, photo).mean, 8.0);
        EXPECT_GT(Compare(image, second).mean, 20.0) << "the primary image, not the second";
    }

    // Codings libheif has no decoder for, in a file it otherwise reads: a
    // JPEG 2000 or uncompressed picture, alone or as a grid's tiles.
    ASSERT_TRUE(PhotoLike(128, 128, 502).SaveFile(In("even.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", Path(In("even.png")), Path(In("even.avif"))}));
    ASSERT_TRUE(RunTool(
        {"avifenc", "-s", "9", "--grid", "2x2", Path(In("even.png")), Path(In("grid.avif"))}));
    const std::string avif = ReadAll(In("even.avif")), grid = ReadAll(In("grid.avif"));
    // original stays beside the changed bytes, so the loop can make sure that the retyping found
    // something to change; a file left as it was would decode, and the row would say nothing about
    // unread codings.
    const struct
    {
        const char* name;
        const std::string& original;
        std::string bytes;
    } unread[] = {
        {"JPEG 2000.avif", avif, ItemsRetyped(avif, "av01", "j2k1")},
        {"uncompressed.avif", avif, ItemsRetyped(avif, "av01", "unci")},
        {"JPEG 2000 tiles.avif", grid, ItemsRetyped(grid, "av01", "j2k1")},
        {"uncompressed tiles.heic", heic, ItemsRetyped(heic, "hvc1", "unci")},
    };
    for (const auto& u : unread)
    {
        SCOPED_TRACE(u.name);
        ASSERT_NE(u.bytes, u.original);
        WriteBytes(In(u.name), u.bytes);
        wxImage image(1, 1);
        Animation frames;
        log.Clear();
        EXPECT_FALSE(Decode(u.name, image, frames));
        EXPECT_TRUE(log.Mentions(Messages::Say(Messages::NotAPicture, In(u.name))))
            << log.Problems();
        EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message: " << log.Problems();
        EXPECT_EQ(image.GetSize(), wxSize(1, 1));
    }
}

TEST_F(Decoder, HeifColoursDescribedByProfileOrCodePointsBecomeSrgbAndHdrIsMappedToStandardRange)
{
    const wxImage photo = PhotoLike(80, 60, 480);
    const std::string p3 = RgbProfile(displayP3, d65);
    const std::string wide = RgbProfile(bt2020, d65);
    // storedIn is the profile the photo's pixels are converted to before encoding, and marks tells
    // the file about it, by a profile or by code points for primaries, transfer and matrix. An
    // empty one leaves the pixels alone. 16 and 18 as the transfer mean PQ and HLG.
    const struct
    {
        const char* name;
        std::string storedIn;           // the stored pixels' colour space; empty: as sRGB
        std::vector<std::string> marks; // avifenc's options saying so
        bool hdr;
    } cases[] = {
        {"Display P3 profile", p3, {"--icc", "p3.icc"}, false},
        {"Display P3 code points", p3, {"--cicp", "12/13/6"}, false},
        {"BT.2020 code points", wide, {"--cicp", "9/13/9"}, false},
        {"BT.709 code points", "", {"--cicp", "1/1/1"}, false},
        {"BT.2020 PQ", "", {"--cicp", "9/16/9", "-d", "10"}, true},
        {"BT.2020 HLG", "", {"--cicp", "9/18/9", "-d", "10"}, true},
    };
    WriteBytes(In("p3.icc"), p3);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxImage stored = c.storedIn.empty() ? photo : ConvertedFromSrgb(photo, c.storedIn);
        ASSERT_TRUE(stored.SaveFile(In("stored.png"), wxBITMAP_TYPE_PNG));
        const wxString name = wxString::Format("colour%d.avif", ++n);
        // Full colour resolution and quantisers from 0 to 8 keep the encoder's losses small, so
        // that what differs in the end is due to the colours' conversion.
        std::vector<std::string> argv = {"avifenc", "-s", "9",     "-y", "444",
                                         "--min",   "0",  "--max", "8"};
        // The table cannot know the scratch folder, so the bare profile's name is replaced by its
        // path here and the other options go through unchanged.
        for (const std::string& m : c.marks)
            argv.push_back(m == "p3.icc" ? Path(In(m)) : m);
        argv.insert(argv.end(), {Path(In("stored.png")), Path(In(name))});
        ASSERT_TRUE(RunTool(argv));

        wxImage image;
        Animation frames;
        wxString note;
        log.Clear();
        ASSERT_TRUE(DecodeInHelper(In(name), image, frames, 25, KeepWaiting(), &note))
            << log.Problems();
        EXPECT_TRUE(log.Empty()) << log.Problems();
        EXPECT_EQ(note, c.hdr ? Messages::Say(Messages::HdrInStandardRange) : wxString());
        // The pixels as libheif gives them, before any conversion. Each kind of row is judged
        // against them: equal when nothing has to be converted, and well apart when something has.
        const wxImage asStored = DecodedByLibheif(In(name)).rounded;
        if (c.hdr)
        {
            // The photo's samples read as PQ or HLG signals: far brighter
            // than white at their top, mapped, not shown as stored (how
            // close the mapping comes is tried in HeifAsBrowsers).
            EXPECT_GT(Compare(image, asStored).mean, 10.0) << "mapped, not shown as stored";
        }
        else if (c.storedIn.empty())
        {
            EXPECT_EQ(Compare(image, asStored).largest, 0) << "shown as stored";
        }
        else
        {
            // Back in sRGB, as the photo was; as stored, far from it.
            EXPECT_LT(Compare(image, photo).mean, 2.5);
            // The stored pixels must be more than twice as far from the photo as the result, and 2
            // levels beyond that, so a picture left unconverted cannot pass by being nearly right.
            EXPECT_GT(Compare(asStored, photo).mean, 2 * Compare(image, photo).mean + 2);
        }
    }
}

TEST_F(Decoder, AHeifPastThePixelBoundIsRefusedFromItsContainerBeforeDecoding)
{
    ASSERT_TRUE(PhotoLike(64, 48, 490).SaveFile(In("small.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(
        RunTool({"heif-enc", "-q", "50", Path(In("small.png")), "-o", Path(In("small.heic"))}));
    const std::string small = ReadAll(In("small.heic"));
    // The image's spatial extent says side x side; the coded picture is
    // still 64 x 48, which a decode would have found out. The larger side
    // is past libheif's own bound too: the helper's message is the one.
    for (const std::uint32_t side : {20000u, 40000u})
    {
        SCOPED_TRACE(side);
        // (Every item's: a picture this small is coded 64 x 64 and cropped.)
        std::string heic = small;
        // The box's name is followed by four bytes of version and flags, then width and height of
        // four bytes each, so the eight bytes from name + 8 are both sides. They are replaced in
        // place, and no length in the file changes.
        size_t ispe = heic.find("ispe");
        ASSERT_NE(ispe, std::string::npos);
        for (; ispe != std::string::npos; ispe = heic.find("ispe", ispe + 1))
            heic.replace(ispe + 8, 8, BigEndian(side) + BigEndian(side));
        WriteBytes(In("huge.heic"), heic);

        // One pixel as a mark: it still has to be there after the refusal, as a failed decode
        // leaves the caller's image alone.
        wxImage image(1, 1);
        Animation frames;
        log.Clear();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(Decode("huge.heic", image, frames));
        // 20000 x 20000 is 400 million pixels. Two seconds are enough to read the container, and
        // the size must be refused there.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_TRUE(log.Mentions(
            wxString::Format("it is larger than 268 megapixels (%u x %u pixels)", side, side)))
            << log.Problems();
        EXPECT_TRUE(log.Mentions(
            wxString::Format(L"più grande di 268 megapixel (%u x %u pixel)", side, side)));
        EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message: " << log.Problems();
        EXPECT_EQ(image.GetSize(), wxSize(1, 1));
    }
}

TEST_F(Decoder, DamagedHeifFilesGiveOneMessageNamingTheFileAndNeverACrash)
{
    const wxImage photo = PhotoLike(192, 128, 495);
    ASSERT_TRUE(photo.SaveFile(In("whole.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(
        RunTool({"heif-enc", "-q", "80", Path(In("whole.png")), "-o", Path(In("whole.heic"))}));
    ASSERT_TRUE(RunTool(
        {"avifenc", "-s", "9", "--grid", "3x2", Path(In("whole.png")), Path(In("grid.avif"))}));
    const std::string heic = ReadAll(In("whole.heic"));
    const std::string grid = ReadAll(In("grid.avif"));

    // The grid's description, in the media data: version, flags, rows and
    // columns less one, then its size.
    const std::string descriptor("\0\0\1\2\0\xc0\0\x80", 8);
    // The search starts at the media data, since the eight bytes could otherwise be matched by
    // chance in a box before it. They say two rows and three columns, each less one, then 0x00C0 =
    // 192 and 0x0080 = 128.
    const size_t at = grid.find(descriptor, grid.find("mdat"));
    ASSERT_NE(at, std::string::npos);
    std::string moreTiles = grid;
    moreTiles[at + 2] = 3; // four rows of three: twelve tiles, six coded
    // Canvases of another size than the 192 x 128 declared: each would
    // open with black past the tiles, or cut, or ask for gigabytes.
    const auto canvas = [&grid, at](const char(&size)[5]) // width, height: 16 bits each
    { return std::string(grid).replace(at + 4, 4, size, 4); };
    // The size is passed as a reference to an array of five characters, four and the closing zero,
    // because zero bytes within it would end a plain C string. 0x8E8E is 36494.
    const std::string hugeCanvas = canvas("\x8e\x8e\x8e\x8e"); // 36494 x 36494
    const std::string tallCanvas = canvas("\0\xc0\0\xc0");     // 192 x 192
    const std::string shortCanvas = canvas("\0\xc0\0\x40");    // 192 x 64
    const std::string wideCanvas = canvas("\x01\x00\0\x80");   // 256 x 128

    // Every seventh byte of the coded data is changed, from 40 bytes after its name onwards, so
    // the boxes before it stay whole and only the video decoder meets the damage.
    std::string scribbled = heic;
    const size_t mdat = heic.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    std::mt19937 random(496);
    for (size_t i = mdat + 40; i < scribbled.size(); i += 7)
        scribbled[i] = char(random());

    // Makes the whole expected message for a file, with its full path, so that these rows check
    // the cause and not only that the picture is called damaged.
    const auto unlike = [this](const char* name)
    { return Messages::SayBecause(Messages::Damaged, In(name), Messages::HeifSizeUnlikeDeclared); };
    const struct
    {
        const char* name;
        std::string bytes;
        wxString said; // the English half's words, or the whole message; empty: either way
    } cases[] = {
        {"cut in its boxes.heic", heic.substr(0, 300), "damaged or incomplete"},
        {"cut in its pixels.heic", heic.substr(0, heic.size() * 2 / 3), "damaged or incomplete"},
        {"a grid of more tiles than it has.avif", moreTiles, "damaged or incomplete"},
        {"cut in a tile.avif", grid.substr(0, grid.size() - 200), "damaged or incomplete"},
        {"a grid far larger than declared.avif", hugeCanvas,
         unlike("a grid far larger than declared.avif")},
        {"a grid taller than declared.avif", tallCanvas,
         unlike("a grid taller than declared.avif")},
        {"a grid shorter than declared.avif", shortCanvas,
         unlike("a grid shorter than declared.avif")},
        {"a grid wider than declared.avif", wideCanvas, unlike("a grid wider than declared.avif")},
        {"scribbled over.heic", scribbled, ""}, // decoded as garbage or refused
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(In(c.name), c.bytes);
        wxImage image(1, 1);
        Animation frames;
        log.Clear();
        const auto started = std::chrono::steady_clock::now();
        const bool decoded = Decode(c.name, image, frames);
        // Asked in every row, whether or not the file opens: a crash would be reported with these
        // words, also where either outcome is allowed.
        EXPECT_FALSE(log.Mentions("broke down")) << log.Problems();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        if (!c.said.empty())
        {
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(log.Mentions(c.said)) << log.Problems();
            EXPECT_TRUE(log.Mentions(wxString("\"") + In(c.name) + "\"")) << log.Problems();
            EXPECT_EQ(log.Problems().Freq('\n'), 1) << "one message: " << log.Problems();
            EXPECT_EQ(image.GetSize(), wxSize(1, 1));
        }
        else if (decoded)
            EXPECT_EQ(image.GetSize(), photo.GetSize());
        else
            EXPECT_EQ(log.Problems().Freq('\n'), 1) << log.Problems();
    }

    // A colour profile that is none: the picture opens as stored, and says so.
    WriteBytes(In("not a profile.icc"), std::string(300, 'x'));
    // The encoder embeds the 300 letters as they are. The decode must succeed all the same, with a
    // message about the profile and the pixels just as libheif gives them.
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "--icc", Path(In("not a profile.icc")),
                         Path(In("whole.png")), Path(In("odd profile.avif"))}));
    wxImage image;
    Animation frames;
    log.Clear();
    ASSERT_TRUE(Decode("odd profile.avif", image, frames)) << log.Problems();
    EXPECT_TRUE(log.Mentions(Messages::Say(Messages::UnusableProfile, "odd profile.avif")))
        << log.Problems();
    EXPECT_EQ(Compare(image, DecodedByLibheif(In("odd profile.avif")).rounded).largest, 0);
}
