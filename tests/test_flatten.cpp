// Transparent pictures laid on white where the format cannot keep
// transparency, without touching the working image.

#include <gtest/gtest.h>

#include <random>

#include "encode/Flatten.h"
#include "encode/SafeSave.h"
#include "photo_files.h"
#include "test_support.h"

namespace
{
// A seeded photo, transparent in a disc, half transparent in a band, and
// opaque elsewhere.
wxImage TransparentPhoto(int w, int h, unsigned seed)
{
    wxImage image = SeededPhoto(w, h, seed);
    image.InitAlpha();
    // The same seed drives the colours and the band's alpha, so a failing pixel comes back on the
    // next run.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The disc is centred at (w/3, h/2) with radius h/4, in whole numbers. A 71 by 45
            // picture gets centre (23, 22), radius 11, and a band from x = 48 on, clear of the
            // disc.
            const int dx = x - w / 3, dy = y - h / 2;
            unsigned char a = 255;
            if (dx * dx + dy * dy < (h / 4) * (h / 4))
                a = 0;
            else if (x > w * 2 / 3)
                a = (unsigned char)(100 + rng() % 20);
            image.SetAlpha(x, y, a);
        }
    return image;
}

bool IsWhite(const wxImage& image, int x, int y, int tolerance)
{
    return image.GetRed(x, y) >= 255 - tolerance && image.GetGreen(x, y) >= 255 - tolerance &&
           image.GetBlue(x, y) >= 255 - tolerance;
}

class Flatten : public ScratchFolderTest
{
};
} // namespace

TEST_F(Flatten, LaysAlphaOnWhiteAndLeavesTheOriginal)
{
    const wxImage photo = TransparentPhoto(71, 45, 3);
    // Copy() is needed here: plain assignment of a wxImage shares the pixels, and a change made in
    // place would then show in both.
    const wxImage before = photo.Copy();
    const wxImage flat = OnWhite(photo);
    ASSERT_TRUE(flat.IsOk());
    EXPECT_FALSE(flat.HasAlpha());
    EXPECT_FALSE(flat.HasMask());
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 71; ++x)
        {
            const int a = photo.GetAlpha(x, y);
            // Adding 127 before dividing by 255 rounds to the nearest level. Red 100 at alpha 110
            // gives (11000 + 36975 + 127) / 255 = 188; alpha 0 gives 255 and alpha 255 gives the
            // red itself.
            const int expected = (photo.GetRed(x, y) * a + 255 * (255 - a) + 127) / 255;
            ASSERT_EQ(flat.GetRed(x, y), expected) << x << "," << y;
        }
    EXPECT_TRUE(photo.IsSameAs(before) || Compare(photo, before).largest == 0);
    ASSERT_TRUE(photo.HasAlpha()) << "the caller keeps its alpha";
    EXPECT_EQ(memcmp(photo.GetAlpha(), before.GetAlpha(), 71 * 45), 0);
}

TEST_F(Flatten, LaysAMaskOnWhiteAndKeepsOptions)
{
    wxImage photo = SeededPhoto(39, 27, 4);
    // Covers x 5 to 13 and y 5 to 11, so (6, 6) below lies under the mask and (20, 20) outside it.
    photo.SetRGB(wxRect(5, 5, 9, 7), 1, 2, 3);
    photo.SetMaskColour(1, 2, 3);
    photo.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    const wxImage flat = OnWhite(photo);
    EXPECT_FALSE(flat.HasMask());
    EXPECT_TRUE(IsWhite(flat, 6, 6, 0));
    EXPECT_EQ(flat.GetRed(20, 20), photo.GetRed(20, 20));
    EXPECT_EQ(flat.GetOptionInt(wxIMAGE_OPTION_QUALITY), 90);
    EXPECT_TRUE(photo.HasMask());
    EXPECT_EQ(photo.GetRed(6, 6), 1);
}

TEST_F(Flatten, AnOpaquePictureIsNotCopied)
{
    const wxImage photo = SeededPhoto(33, 21, 5);
    const wxImage flat = OnWhite(photo);
    // IsSameAs compares the shared data, not the pixels, so even an identical copy would fail
    // here.
    EXPECT_TRUE(flat.IsSameAs(photo));
}

TEST_F(Flatten, SavesAsJpegAndBmpOnWhiteAndAsPngStillTransparent)
{
    const wxImage photo = TransparentPhoto(83, 51, 6);
    const int cx = 83 / 3, cy = 51 / 2; // inside the transparent disc
    const struct
    {
        const char* name;
        bool keepsAlpha;
        // How far a channel may fall short of 255: JPEG is lossy, the others must give exact
        // white.
        int tolerance;
    } cases[] = {
        {"logo.jpg", false, 6}, {"logo.bmp", false, 0}, {"logo.pnm", false, 0},
        {"logo.png", true, 0},  {"logo.tif", true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxImage working = photo.Copy();
        working.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        ASSERT_TRUE(SaveImageSafely(working, In(c.name))) << log.Problems();
        EXPECT_TRUE(working.HasAlpha()) << "the working image keeps its alpha";
        const wxImage saved(In(c.name));
        ASSERT_TRUE(saved.IsOk());
        if (c.keepsAlpha)
        {
            ASSERT_TRUE(saved.HasAlpha());
            EXPECT_EQ(saved.GetAlpha(cx, cy), 0);
            EXPECT_EQ(saved.GetAlpha(2, 2), 255);
        }
        else
        {
            EXPECT_FALSE(saved.HasAlpha());
            EXPECT_TRUE(IsWhite(saved, cx, cy, c.tolerance));
            EXPECT_TRUE(IsWhite(saved, cx + 2, cy - 1, c.tolerance));
            // Opaque pixels keep their colour.
            const wxColour corner = CornerColour(0);
            // The pixel is held against the nominal corner colour, not its own source value, hence
            // 8 levels of slack even for the lossless formats.
            EXPECT_NEAR(saved.GetRed(2, 2), corner.Red(), c.tolerance + 8);
            EXPECT_NEAR(saved.GetBlue(2, 2), corner.Blue(), c.tolerance + 8);
        }
    }
}

TEST_F(Flatten, FormatsThatKeepOnlyOneKindOfTransparencyGetThatKind)
{
    // A mask saved where only alpha survives, alpha where only a mask does:
    // the transparent part stays transparent, not the colour hidden in it.
    wxImage masked = SeededPhoto(41, 23, 8);
    masked.SetRGB(wxRect(0, 0, 10, 23), 250, 0, 250);
    masked.SetMaskColour(250, 0, 250);
    const wxImage withAlpha = TransparentPhoto(41, 23, 9);
    const struct
    {
        const char* name;
        const wxImage* picture;
        // A point inside the transparent part: the painted strip spans x 0 to 9, and the disc's
        // centre is (13, 11).
        wxPoint clear;
    } cases[] = {
        {"masked.tif", &masked, {3, 11}},
        {"masked.tga", &masked, {3, 11}},
        {"alpha.xpm", &withAlpha, {41 / 3, 23 / 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveImageSafely(*c.picture, In(c.name))) << log.Problems();
        const wxImage saved(In(c.name));
        ASSERT_TRUE(saved.IsOk());
        // IsTransparent answers for a mask and for alpha alike, so one check serves whichever kind
        // the format kept. The point (20, 2) is outside the strip, the disc and the band, which
        // starts at x = 28.
        EXPECT_TRUE(saved.IsTransparent(c.clear.x, c.clear.y));
        EXPECT_FALSE(saved.IsTransparent(20, 2));
    }
}
