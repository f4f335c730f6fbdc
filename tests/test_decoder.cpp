// The decoding helper and what the window accepts from it.

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/anidecod.h> // wxImageArray
#include <wx/imaggif.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "DecodeReply.h"
#include "DecoderClient.h"
#include "test_support.h"
#include "untrusted_files.h"

using DecodeReply::PreviewCopy;

namespace
{
class Decoder : public ScratchFolderTest
{
protected:
    bool Decode(const wxString& name, wxImage& image, wxString& copy, int timeout = 25)
    {
        return DecodeInHelper(In(name), In("opened"), image, copy, timeout);
    }
};

wxImage Photo(int w, int h)
{
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetRGB(x, y, x * 255 / w, y * 255 / h, (x ^ y) & 255);
    return image;
}
} // namespace

TEST_F(Decoder, HandsBackThePixelsAndAnExactCopy)
{
    const wxImage photo = Photo(64, 48);
    ASSERT_TRUE(photo.SaveFile(In("photo.png"), wxBITMAP_TYPE_PNG));
    wxImage image;
    wxString copy;
    ASSERT_TRUE(Decode("photo.png", image, copy)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(64, 48));
    EXPECT_EQ(image.GetType(), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), 64 * 48 * 3), 0);
    EXPECT_EQ(copy, In("opened.pnm"));
    wxImage shown(copy, wxBITMAP_TYPE_PNM);
    ASSERT_TRUE(shown.IsOk());
    EXPECT_EQ(memcmp(shown.GetData(), photo.GetData(), 64 * 48 * 3), 0) << "lossless";
}

TEST_F(Decoder, FirstPixelsOfWhiteSpaceValuesArriveWhole)
{
    // Bytes 9 to 13 and 32 right after the copy's header are pixels, not
    // part of the header.
    for (const unsigned char first : {9, 10, 13, 32})
    {
        SCOPED_TRACE(int(first));
        wxImage photo = Photo(23, 17);
        photo.SetRGB(0, 0, first, 32, 10);
        ASSERT_TRUE(photo.SaveFile(In("space.png"), wxBITMAP_TYPE_PNG));
        wxImage image;
        wxString copy;
        ASSERT_TRUE(Decode("space.png", image, copy)) << log.Problems();
        EXPECT_EQ(memcmp(image.GetData(), photo.GetData(), 23 * 17 * 3), 0);
    }
}

TEST_F(Decoder, TransparencyTravelsAndTheCopyKeepsIt)
{
    wxImage photo = Photo(20, 10);
    photo.InitAlpha();
    photo.SetAlpha(3, 4, 17);
    ASSERT_TRUE(photo.SaveFile(In("alpha.png"), wxBITMAP_TYPE_PNG));
    wxImage image;
    wxString copy;
    ASSERT_TRUE(Decode("alpha.png", image, copy)) << log.Problems();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(3, 4), 17);
    EXPECT_EQ(copy, In("opened.png"));
    wxImage shown(copy, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(shown.HasAlpha());
    EXPECT_EQ(shown.GetAlpha(3, 4), 17);
}

TEST_F(Decoder, AnAnimatedGifStaysAnimatedInTheCopy)
{
    wxImageArray frames;
    for (int i = 0; i < 3; ++i)
    {
        wxImage frame(16, 16), indexed;
        frame.SetRGB(wxRect(0, 0, 16, 16), 80 * i, 40, 200 - 60 * i);
        wxPalette* palette = nullptr;
        ASSERT_TRUE(wxQuantize::Quantize(frame, indexed, &palette, 16, nullptr,
                                         wxQUANTIZE_FILL_DESTINATION_IMAGE));
        indexed.SetPalette(*palette);
        delete palette;
        frames.Add(indexed);
    }
    wxFileOutputStream out(In("moving.gif"));
    ASSERT_TRUE(wxGIFHandler().SaveAnimation(frames, &out, false, 120));
    out.Close();

    wxImage image;
    wxString copy;
    ASSERT_TRUE(Decode("moving.gif", image, copy)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(16, 16)) << "the first frame, as the toolkit's default";
    EXPECT_EQ(copy, In("opened.gif"));
    EXPECT_EQ(wxImage::GetImageCount(copy, wxBITMAP_TYPE_GIF), 3);
}

TEST_F(Decoder, MalformedFilesGiveAMessageNotACrash)
{
    WriteUntrustedFiles(dir);
    for (const UntrustedFile& f : UntrustedFiles())
    {
        SCOPED_TRACE(f.name);
        log.Clear();
        wxImage image(1, 1);
        const wxImage before = image;
        wxString copy;
        EXPECT_FALSE(Decode(f.name, image, copy));
        EXPECT_TRUE(image.IsSameAs(before)) << "the caller's image is untouched";
        EXPECT_FALSE(log.Empty()) << "the user is told why";
    }
}

TEST_F(Decoder, ACrashingDecoderIsReportedAsSuch)
{
    WriteUntrustedFiles(dir);
    wxImage image;
    wxString copy;
    EXPECT_FALSE(Decode("zero-maximum.pnm", image, copy));
    EXPECT_TRUE(log.Mentions("The decoder failed on")) << log.Problems();
    EXPECT_TRUE(log.Mentions("Il decodificatore non"));
}

TEST_F(Decoder, AHungDecoderIsStoppedAtTheTimeLimit)
{
    // A named pipe nobody writes to: the helper waits on it for ever.
    ASSERT_EQ(::mkfifo(In("stuck.png").fn_str(), 0600), 0);
    wxImage image;
    wxString copy;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Decode("stuck.png", image, copy, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(log.Mentions("took longer than 1 seconds")) << log.Problems();
}

TEST_F(Decoder, AHelperKilledMidwayIsReported)
{
    // The helper blocks on a named pipe; kill it from outside meanwhile.
    ASSERT_EQ(::mkfifo(In("killed.png").fn_str(), 0600), 0);
    std::thread killer(
        []
        {
            for (int i = 0; i < 500; ++i)
            {
                const pid_t helper = FindChildNamed("vlqimed-decoder");
                if (helper > 0)
                {
                    ::kill(helper, SIGKILL);
                    return;
                }
                ::usleep(10000);
            }
        });
    wxImage image;
    wxString copy;
    EXPECT_FALSE(Decode("killed.png", image, copy));
    killer.join();
    EXPECT_TRUE(log.Mentions("The decoder failed on")) << log.Problems();
    EXPECT_TRUE(log.Mentions("Killed")) << log.Problems();
}

TEST_F(Decoder, ALargePhotoStillOpens)
{
    // 36 megapixels, as a full-frame camera takes them.
    wxImage photo(7360, 4912);
    photo.SetRGB(wxRect(0, 0, 7360, 4912), 90, 120, 150);
    photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    ASSERT_TRUE(photo.SaveFile(In("camera.jpg"), wxBITMAP_TYPE_JPEG));
    wxImage image;
    wxString copy;
    ASSERT_TRUE(Decode("camera.jpg", image, copy)) << log.Problems();
    EXPECT_EQ(image.GetSize(), wxSize(7360, 4912));
}

// ----------------------------------------------------------------------------
// what the window accepts from the helper
// ----------------------------------------------------------------------------

namespace
{
// Reads a reply from bytes in memory, as the window reads the helper's.
bool ReadReply(const std::string& bytes, DecodeReply::Reply& reply, wxString& why,
               const std::string& copyPixels = std::string())
{
    size_t at = 0, copyAt = 0;
    auto from = [](const std::string& src, size_t& pos)
    {
        return [&src, &pos](void* buffer, size_t n)
        {
            if (n > src.size() - pos)
                return false;
            memcpy(buffer, src.data() + pos, n);
            pos += n;
            return true;
        };
    };
    return DecodeReply::Read(from(bytes, at), from(copyPixels, copyAt), reply, why);
}

DecodeReply::Reply Decoded(int w, int h)
{
    DecodeReply::Reply r;
    r.decoded = true;
    r.image = Photo(w, h);
    r.image.SetType(wxBITMAP_TYPE_JPEG);
    r.preview = PreviewCopy::Pnm;
    return r;
}

std::string Pixels(const wxImage& image)
{
    return std::string(reinterpret_cast<const char*>(image.GetData()),
                       size_t(image.GetWidth()) * image.GetHeight() * 3);
}
} // namespace

TEST(DecodeReplyFormat, RoundTripsWhatTheHelperSends)
{
    DecodeReply::Reply sent = Decoded(7, 5);
    sent.image.SetMaskColour(1, 2, 3);
    sent.messages = L"first\nzweite è";
    DecodeReply::Reply got;
    wxString why;
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(sent, false) + Pixels(sent.image), got, why))
        << why;
    EXPECT_TRUE(got.decoded);
    EXPECT_EQ(got.messages, sent.messages);
    EXPECT_EQ(got.image.GetSize(), wxSize(7, 5));
    EXPECT_EQ(got.image.GetType(), wxBITMAP_TYPE_JPEG);
    EXPECT_TRUE(got.image.HasMask());
    EXPECT_EQ(got.image.GetMaskBlue(), 3);
    EXPECT_EQ(Pixels(got.image), Pixels(sent.image));
    EXPECT_EQ(got.preview, PreviewCopy::Pnm);

    // The same pixels taken from the copy instead of the pipe.
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(sent, true), got, why, Pixels(sent.image)));
    EXPECT_EQ(Pixels(got.image), Pixels(sent.image));

    DecodeReply::Reply failed;
    failed.messages = "No handler found";
    ASSERT_TRUE(ReadReply(DecodeReply::EncodeHeader(failed, false), got, why));
    EXPECT_FALSE(got.decoded);
    EXPECT_EQ(got.messages, "No handler found");
}

TEST(DecodeReplyFormat, RefusesWhatItDidNotAskFor)
{
    const DecodeReply::Reply ok = Decoded(4, 4);
    const std::string header = DecodeReply::EncodeHeader(ok, false);
    const std::string pixels = Pixels(ok.image);
    auto patched = [&](size_t offset, std::uint32_t value)
    {
        std::string h = header;
        memcpy(&h[offset], &value, 4);
        return h;
    };
    // Offsets in the header: marker 8, status 4, text length 4, text 0,
    // width 16, height 20, type 24, flags 28, preview 32.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"another marker", "VLQDEC2\n" + header.substr(8) + pixels},
        {"an unknown status", patched(8, 7) + pixels},
        {"a message too long", patched(12, 10u << 20) + pixels},
        {"a zero width", patched(16, 0) + pixels},
        {"a gigantic canvas",
         patched(16, 100000).replace(20, 4, std::string("\xa0\x86\x01\0", 4)) + pixels},
        {"an unknown flag", patched(28, 64) + pixels},
        {"an unknown preview", patched(32, 9) + pixels},
        {"truncated pixels", header + pixels.substr(0, 10)},
        {"pixels in a copy that is not PNM",
         patched(28, 4).replace(32, 4, std::string("\2\0\0\0", 4))},
    };
    for (const auto& c : cases)
    {
        DecodeReply::Reply got;
        wxString why;
        EXPECT_FALSE(ReadReply(c.bytes, got, why, pixels)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_FALSE(got.image.IsOk()) << c.what;
    }
}
