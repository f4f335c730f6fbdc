// Photos in the real window: a camera's portrait opens upright and is saved
// upright without its camera data; a transparent picture's JPEG preview and
// JPEG save lie on white while the picture keeps its transparency; a
// phone's HEIC portrait opens upright, and an HDR picture says so.

#include "gui_fixture.h"
#include "window/PreviewPane.h"
#include "heif_files.h"
#include "text/Messages.h"
#include "photo_files.h"
#include "test_support.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <exiv2/exiv2.hpp>

#include <string>
#include <vector>

namespace
{
// The EXIF data of a file as Exiv2 reads it.
Exiv2::ExifData ExifOf(const wxString& path)
{
    auto file = Exiv2::ImageFactory::open(std::string(path.fn_str()), false);
    file->readMetadata();
    return file->exifData();
}

bool Near(const wxImage& image, int x, int y, const wxColour& c, int tolerance)
{
    return std::abs(image.GetRed(x, y) - c.Red()) <= tolerance &&
           std::abs(image.GetGreen(x, y) - c.Green()) <= tolerance &&
           std::abs(image.GetBlue(x, y) - c.Blue()) <= tolerance;
}

class PhotoWindowTest : public FrameTest
{
};
} // namespace

TEST_F(PhotoWindowTest, APortraitOpensUprightAndIsSavedUprightWithoutCameraData)
{
    // Stored 160 x 100 on its side, as a phone held upright stores it, with
    // the camera's make and a location.
    const wxString path = Scratch("portrait.jpg");
    wxImage stored = SeededPhoto(160, 100, 21, 12);
    stored.SetOption(wxIMAGE_OPTION_QUALITY, 95);
    ASSERT_TRUE(stored.SaveFile(path, wxBITMAP_TYPE_JPEG));
    {
        auto file = Exiv2::ImageFactory::open(std::string(path.fn_str()), false);
        file->readMetadata();
        Exiv2::ExifData& exif = file->exifData();
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.Image.Make"] = "Phone maker";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "45/1 27/1 0/1";
        file->writeMetadata();
    }

    OpenFile(path);
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "100");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "160");
    EXPECT_EQ(PreviewImageSize(), wxSize(100, 160));
    // A quarter turn clockwise: the stored bottom left is now the top left.
    EXPECT_TRUE(Near(myimage, 4, 4, CornerColour(2), 40));
    EXPECT_TRUE(Near(myimage, 95, 4, CornerColour(0), 40));

    SaveAs(Scratch("as opened.jpg"));
    Click(frame->Scale);
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "500");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "800");
    SaveAs(Scratch("web.png"));

    const struct
    {
        const char* name;
        wxSize size;
    } saved[] = {{"as opened.jpg", {100, 160}}, {"web.png", {500, 800}}};
    for (const auto& s : saved)
    {
        SCOPED_TRACE(s.name);
        const wxImage image(Scratch(s.name));
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), s.size);
        const int inset = s.size.x / 25;
        EXPECT_TRUE(Near(image, inset, inset, CornerColour(2), 40));
        EXPECT_TRUE(Near(image, s.size.x - 1 - inset, inset, CornerColour(0), 40));
        // Upright pixels need no tag, and the camera's data stays at home.
        EXPECT_TRUE(ExifOf(Scratch(s.name)).empty());
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PhotoWindowTest, TransparencyLiesOnWhiteInJpegOnlyAndStaysForPng)
{
    // A logo: transparent in a square, opaque around it.
    wxImage logo = SeededPhoto(300, 200, 22);
    logo.InitAlpha();
    for (int y = 60; y < 140; ++y)
        for (int x = 100; x < 200; ++x)
        {
            logo.SetRGB(x, y, 0, 0, 0); // the colour hiding under the hole
            logo.SetAlpha(x, y, 0);
        }
    const wxString path = Scratch("logo.png");
    ASSERT_TRUE(logo.SaveFile(path, wxBITMAP_TYPE_PNG));

    OpenFile(path);
    Click(frame->Scale); // 500 x 333: the hole is now 167..333 x 100..233
    const wxImage preview(tempfilename.GetFullPath(), wxBITMAP_TYPE_JPEG);
    ASSERT_TRUE(preview.IsOk());
    EXPECT_TRUE(Near(preview, 250, 166, *wxWHITE, 4)) << "the preview lies on white";
    EXPECT_TRUE(mytempimage.HasAlpha()) << "the working image keeps its alpha";

    SaveAs(Scratch("logo.jpg"));
    SaveAs(Scratch("logo-after.png"));
    const wxImage jpeg(Scratch("logo.jpg"));
    const wxImage png(Scratch("logo-after.png"));
    ASSERT_TRUE(jpeg.IsOk() && png.IsOk());
    EXPECT_TRUE(Near(jpeg, 250, 166, *wxWHITE, 4));
    ASSERT_TRUE(png.HasAlpha());
    EXPECT_EQ(png.GetAlpha(250, 166), 0);
    EXPECT_EQ(png.GetAlpha(20, 20), 255);
    EXPECT_TRUE(log.Empty()) << log.Problems();
}

TEST_F(PhotoWindowTest, AnAnimatedWebpPlaysInThePaneFrameByFrame)
{
    // Three photos with a transparent band down their left side, each with
    // its own delay, made into an animation by libwebp's own tools.
    const int w = 61, h = 47;
    const int delays[] = {80, 120, 160};
    std::vector<wxImage> sources;
    std::vector<std::string> mux = {"webpmux"};
    for (int i = 0; i < 3; ++i)
    {
        wxImage photo = PhotoLike(w, h, 40 + i);
        photo.InitAlpha();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 9; ++x)
                photo.SetAlpha(x, y, 0);
        const wxString png = Scratch(wxString::Format("f%d.png", i));
        const std::string webp = Scratch(wxString::Format("f%d.webp", i)).ToStdString();
        ASSERT_TRUE(photo.SaveFile(png, wxBITMAP_TYPE_PNG));
        ASSERT_TRUE(RunTool({"cwebp", "-quiet", "-lossless", png.ToStdString(), "-o", webp}));
        mux.insert(mux.end(), {"-frame", webp, wxString::Format("+%d", delays[i]).ToStdString()});
        sources.push_back(photo);
    }
    mux.insert(mux.end(), {"-loop", "0", "-o", Scratch("moving.webp").ToStdString()});
    ASSERT_TRUE(RunTool(mux));

    OpenFile(Scratch("moving.webp"));
    PreviewPane* pane = frame->htmlWindow;
    ASSERT_TRUE(pane->Playing()) << log.Problems();
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "61");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "47");
    EXPECT_EQ(PreviewImageSize(), wxSize(w, h));
    // The picture worked on is the first frame, its band still transparent.
    ASSERT_TRUE(myimage.HasAlpha());
    EXPECT_EQ(myimage.GetAlpha(4, 20), 0);
    EXPECT_TRUE(Near(myimage, 40, 20,
                     wxColour(sources[0].GetRed(40, 20), sources[0].GetGreen(40, 20),
                              sources[0].GetBlue(40, 20)),
                     0));

    for (size_t next : {1, 2, 0})
    {
        SCOPED_TRACE(next);
        ASSERT_TRUE(WaitFor([&] { return pane->FrameInView() == next; }, 2000));
        const wxImage& shown = pane->Picture();
        ASSERT_EQ(shown.GetSize(), wxSize(w, h));
        ASSERT_TRUE(shown.HasAlpha());
        EXPECT_TRUE(shown.IsTransparent(4, 20)) << "the band shows the page";
        EXPECT_EQ(shown.GetAlpha(40, 20), 255);
        const wxImage& source = sources[next];
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 9; x < w; ++x)
                wrong += shown.GetRed(x, y) != source.GetRed(x, y) ||
                         shown.GetGreen(x, y) != source.GetGreen(x, y) ||
                         shown.GetBlue(x, y) != source.GetBlue(x, y);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(pane->FrameInterval(), delays[next]);
    }
}

TEST_F(PhotoWindowTest, APhonesHeicPortraitOpensUprightAndAnHdrPictureSaysSo)
{
    // Stored on its side with the container's quarter turn, and an EXIF
    // orientation inside that the window must not apply again.
    const wxImage upright = SeededPhoto(100, 160, 23, 12);
    const wxString path = Scratch("portrait.heic");
    WriteHeicWithOrientations(path, upright, 6, 6);

    OpenFile(path);
    Drain();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "portrait.heic");
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "100");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "160");
    EXPECT_EQ(PreviewImageSize(), wxSize(100, 160));
    EXPECT_TRUE(Near(myimage, 4, 4, CornerColour(0), 40));
    EXPECT_TRUE(Near(myimage, 95, 155, CornerColour(3), 40));
    EXPECT_TRUE(frame->WxStatusBar1->GetStatusText().empty())
        << frame->WxStatusBar1->GetStatusText();

    Click(frame->Scale);
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "500");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "800");
    SaveAs(Scratch("web.jpg"));
    const wxImage saved(Scratch("web.jpg"));
    ASSERT_TRUE(saved.IsOk());
    EXPECT_TRUE(Near(saved, 20, 20, CornerColour(0), 40));
    EXPECT_TRUE(log.Empty()) << log.Problems();

    // The same photo branded "mif1" (images in any coding) first, its
    // coding among the compatible brands, as many cameras' files are.
    std::string branded = ReadAll(path);
    ASSERT_EQ(branded.substr(4, 8), "ftypheic");
    branded.replace(8, 4, "mif1");
    WriteBytes(Scratch("branded.heic"), branded);
    OpenFile(Scratch("branded.heic"));
    Drain();
    EXPECT_EQ(frame->LabelFileName->GetLabel(), "branded.heic");
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "100");
    EXPECT_EQ(frame->LabelImageHeight->GetLabel(), "160");
    EXPECT_TRUE(Near(myimage, 4, 4, CornerColour(0), 40));
    EXPECT_TRUE(log.Empty()) << log.Problems();

    // A BT.2020 PQ picture opens, and the status bar says it is HDR shown in
    // standard range.
    ASSERT_TRUE(PhotoLike(120, 90, 24).SaveFile(Scratch("hdr.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(RunTool({"avifenc", "-s", "9", "-d", "10", "--cicp", "9/16/9",
                         std::string(Scratch("hdr.png").fn_str()),
                         std::string(Scratch("hdr.avif").fn_str())}));
    OpenFile(Scratch("hdr.avif"));
    Drain();
    EXPECT_EQ(frame->LabelImageWidth->GetLabel(), "120");
    const wxString status = frame->WxStatusBar1->GetStatusText();
    EXPECT_EQ(status, Messages::Say(Messages::HdrInStandardRange));
    EXPECT_TRUE(status.Contains("HDR")) << status;
    EXPECT_TRUE(log.Empty()) << log.Problems();
}
