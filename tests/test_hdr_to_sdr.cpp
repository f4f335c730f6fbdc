// The HDR mapping and libheif's planes made the toolkit's samples, on
// numbers alone: the published values of PQ and HLG, the roll-off's shape,
// the primaries' matrix; depth, alpha and premultiplied colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "helper/HdrToSdr.h"
#include "helper/PlanarPixels.h"

TEST(HdrToSdr, PqAndHlgGiveTheirPublishedValues)
{
    // ST 2084 and BT.2408's table: 100, 203 and 1000 cd/m2 as PQ signals.
    const struct
    {
        double nits, pq;
    } pq[] = {{0, 0}, {100, 0.5081}, {203, 0.5806}, {1000, 0.7518}, {10000, 1.0}};
    for (const auto& p : pq)
    {
        SCOPED_TRACE(p.nits);
        EXPECT_NEAR(HdrToSdr::NitsToPq(p.nits), p.pq, 0.0002);
        EXPECT_NEAR(HdrToSdr::PqToNits(p.pq), p.nits, std::max(0.002 * p.nits, 1e-9));
    }
    // HLG: 0.5 is the knee (a twelfth of scene light), 1 all of it; 75 %
    // is BT.2408's reference white, 203 cd/m2 on a 1000 cd/m2 display.
    EXPECT_NEAR(HdrToSdr::HlgToScene(0.5), 1.0 / 12, 1e-9);
    EXPECT_NEAR(HdrToSdr::HlgToScene(1.0), 1.0, 1e-6);
    EXPECT_NEAR(HdrToSdr::HlgToScene(0.25), 0.25 * 0.25 / 3, 1e-9);
    double white[3] = {HdrToSdr::HlgToScene(0.75), HdrToSdr::HlgToScene(0.75),
                       HdrToSdr::HlgToScene(0.75)};
    HdrToSdr::HlgToDisplay(white);
    for (double v : white)
        EXPECT_NEAR(v, 203, 1.5);
    // sRGB's curve: its linear foot and its power part.
    EXPECT_NEAR(HdrToSdr::SrgbEncode(0.0031308), 0.04045, 1e-4);
    EXPECT_NEAR(HdrToSdr::SrgbEncode(0.18), 0.4614, 1e-4);
    EXPECT_DOUBLE_EQ(HdrToSdr::SrgbEncode(1.0), 1.0);
}

TEST(HdrToSdr, TheRollOffKeepsTheSignalBelowItsKneeAndBendsSmoothlyToThePeak)
{
    const double target = HdrToSdr::NitsToPq(203);
    for (const double sourceNits : {400.0, 1000.0, 4000.0, 10000.0})
    {
        SCOPED_TRACE(sourceNits);
        const double source = HdrToSdr::NitsToPq(sourceNits);
        const double knee = (1.5 * target / source - 0.5) * source;
        // Unchanged below the knee.
        for (double e = 0; e < knee; e += knee / 10)
            EXPECT_DOUBLE_EQ(HdrToSdr::RollOff(e, source, target), e);
        // The source's peak reaches the target's, flat.
        EXPECT_NEAR(HdrToSdr::RollOff(source, source, target), target, 1e-12);
        const double step = 1e-5;
        EXPECT_NEAR((HdrToSdr::RollOff(source, source, target) -
                     HdrToSdr::RollOff(source - step, source, target)) /
                        step,
                    0, 1e-3);
        // Continuous, of slope 1, at the knee, and rising all the way.
        EXPECT_NEAR(HdrToSdr::RollOff(knee + step, source, target) - knee, step, 1e-8);
        double last = -1;
        for (double e = 0; e <= source; e += source / 200)
        {
            const double out = HdrToSdr::RollOff(e, source, target);
            EXPECT_GT(out, last);
            EXPECT_LE(out, target + 1e-12);
            last = out;
        }
    }
    // A source no brighter than the target is left as it is.
    EXPECT_DOUBLE_EQ(HdrToSdr::RollOff(0.3, 0.5, target), 0.3);
}

TEST(HdrToSdr, PrimariesBecomeSrgbsByBt2087sMatrix)
{
    const double bt2020[8] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    // BT.2087's BT.2020 to BT.709 matrix, to its four places.
    const double published[9] = {1.6605,  -0.5876, -0.0728, -0.1246, 1.1329,
                                 -0.0083, -0.0182, -0.1006, 1.1187};
    double m[9];
    ASSERT_TRUE(HdrToSdr::ToSrgbPrimaries(bt2020, m));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], published[i], 0.0006) << i;
    ASSERT_TRUE(HdrToSdr::ToSrgbPrimaries(srgb, m));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-9) << i;
    // The second row of the XYZ matrix: BT.2020's luma weights.
    ASSERT_TRUE(HdrToSdr::ToXyz(bt2020, m));
    EXPECT_NEAR(m[3], 0.2627, 0.0001);
    EXPECT_NEAR(m[5], 0.0593, 0.0001);
    // Points on one line describe no colour space.
    const double flat[8] = {0.2, 0.2, 0.3, 0.3, 0.4, 0.4, 0.3127, 0.3290};
    EXPECT_FALSE(HdrToSdr::ToSrgbPrimaries(flat, m));
}

TEST(HdrToSdr, DiffuseWhiteBecomesSrgbWhiteAndBrighterLightRollsOffAboveTheRest)
{
    const double bt2020[8] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    const auto pq = [](double nits)
    { return std::uint16_t(std::lround(HdrToSdr::NitsToPq(nits) * 65535)); };
    // Greys of 0, 20, 100 and 203 cd/m2: the sRGB encoding of their share of
    // white, with nothing brighter in the picture.
    {
        const double nits[] = {0, 20, 100, 203};
        std::vector<std::uint16_t> rgb;
        for (double n : nits)
            rgb.insert(rgb.end(), 3, pq(n));
        std::vector<unsigned char> out(rgb.size());
        ASSERT_TRUE(HdrToSdr::ToSrgb(rgb.data(), 4, HdrToSdr::Transfer::Pq, bt2020, out.data()));
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out[i * 3 + c], 255 * HdrToSdr::SrgbEncode(nits[i] / 203), 1.0) << i;
    }
    // With a highlight of 1000 cd/m2: it becomes white, white a little less,
    // dark greys stay, and the order of all stays.
    {
        const double nits[] = {5, 50, 150, 203, 400, 1000};
        std::vector<std::uint16_t> rgb;
        for (double n : nits)
            rgb.insert(rgb.end(), 3, pq(n));
        std::vector<unsigned char> out(rgb.size());
        ASSERT_TRUE(HdrToSdr::ToSrgb(rgb.data(), 6, HdrToSdr::Transfer::Pq, bt2020, out.data()));
        EXPECT_NEAR(out[0], 255 * HdrToSdr::SrgbEncode(5 / 203.0), 1.0);
        EXPECT_NEAR(out[3], 255 * HdrToSdr::SrgbEncode(50 / 203.0), 1.0);
        for (int i = 1; i < 6; ++i)
            EXPECT_GT(out[i * 3], out[i * 3 - 3]) << i;
        EXPECT_EQ(out[15], 255);
        EXPECT_GT(out[9], 215) << "white stays near white";
        EXPECT_LT(out[9], 255);
    }
    // A saturated BT.2020 green, outside sRGB: as much green as sRGB has,
    // no red or blue below zero.
    {
        const std::uint16_t green[3] = {0, pq(203), 0};
        unsigned char out[3];
        ASSERT_TRUE(HdrToSdr::ToSrgb(green, 1, HdrToSdr::Transfer::Pq, bt2020, out));
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 255);
        EXPECT_EQ(out[2], 0);
    }
    // HLG's reference white (75 %) on its 1000 cd/m2 display, with nothing
    // brighter: sRGB white.
    {
        const std::uint16_t white[3] = {49151, 49151, 49151};
        unsigned char out[3];
        ASSERT_TRUE(HdrToSdr::ToSrgb(white, 1, HdrToSdr::Transfer::Hlg, bt2020, out));
        for (unsigned char v : out)
            EXPECT_GE(v, 254);
    }
}

TEST(PlanarPixels, DepthAlphaAndPremultipliedColoursBecomeTheToolkitsSamples)
{
    // Three 10-bit pixels: black, a middle grey, white; alpha clear, half
    // and whole; and a sample past the depth (malformed), taken as the top.
    const std::uint16_t red[] = {0, 502, 1023, 4000}, green[] = {0, 503, 1023, 1023},
                        blue[] = {0, 504, 1023, 0}, alpha[] = {0, 512, 1023, 1023};
    const auto plane = [](const std::uint16_t* p)
    {
        PlanarPixels::Plane out;
        out.data = reinterpret_cast<const unsigned char*>(p);
        out.stride = 8;
        out.width = 4;
        out.height = 1;
        return out;
    };
    PlanarPixels::Planes planes;
    planes.red = plane(red);
    planes.green = plane(green);
    planes.blue = plane(blue);
    planes.alpha = plane(alpha);
    planes.bits = 10;
    planes.alphaBits = 10;
    ASSERT_TRUE(PlanarPixels::Usable(planes));
    unsigned char rgb[12], a[4];
    PlanarPixels::ToRgb8(planes, rgb, a);
    const unsigned char want[] = {0, 0, 0, 125, 125, 126, 255, 255, 255, 255, 255, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rgb[i], want[i]) << i;
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 128) << "512 of 1023, rounded";
    EXPECT_EQ(a[3], 255);
    // Premultiplied: the colour divided by its alpha (a clear pixel black).
    planes.premultiplied = true;
    PlanarPixels::ToRgb8(planes, rgb, a);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[3], 250) << "502 under 512 of 1023";
    EXPECT_EQ(rgb[6], 255);
    // 16 bits for a signal still to be mapped.
    planes.premultiplied = false;
    std::uint16_t deep[12];
    PlanarPixels::ToRgb16(planes, deep, nullptr);
    EXPECT_EQ(deep[0], 0);
    EXPECT_EQ(deep[3], std::lround(502 * 65535.0 / 1023));
    EXPECT_EQ(deep[8], 65535);
    // Grey alone: one plane for all three.
    PlanarPixels::Planes grey;
    grey.green = plane(green);
    grey.bits = 10;
    ASSERT_TRUE(PlanarPixels::Usable(grey));
    PlanarPixels::ToRgb8(grey, rgb, nullptr);
    EXPECT_EQ(rgb[3], 125);
    EXPECT_EQ(rgb[5], 125);
    // A plane of another size, or a stride too short for a row, is refused.
    planes.blue.width = 3;
    EXPECT_FALSE(PlanarPixels::Usable(planes));
    planes.blue.width = 4;
    planes.alpha.stride = 7;
    EXPECT_FALSE(PlanarPixels::Usable(planes));
}

TEST(HdrToSdr, AFewBrightPixelsLeaveWhiteAtWhiteAndTheRestAsItWas)
{
    // A grey picture of 100 cd/m2 with a patch of diffuse white; a few of
    // its pixels (or none) far brighter. White stays at sRGB white or a few
    // levels below it, 100 cd/m2 where it is without them.
    const double bt2020[8] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    const auto pq = [](double nits)
    { return std::uint16_t(std::lround(HdrToSdr::NitsToPq(nits) * 65535)); };
    const auto hlg = [](double signal) { return std::uint16_t(std::lround(signal * 65535)); };
    const struct
    {
        const char* name;
        HdrToSdr::Transfer transfer;
        int pixels;
        std::uint16_t grey, white, bright;
        int brightPixels;
        bool brightClear; // of alpha 0
        double contentPeak;
    } cases[] = {
        {"PQ, one pixel of 10000 cd/m2 in 300", HdrToSdr::Transfer::Pq, 300, pq(100), pq(203),
         pq(10000), 1, false, 0},
        {"PQ, one pixel of 10000 cd/m2 in 5000", HdrToSdr::Transfer::Pq, 5000, pq(100), pq(203),
         pq(10000), 1, false, 0},
        {"PQ, half the pixels at 4000 cd/m2", HdrToSdr::Transfer::Pq, 300, pq(100), pq(203),
         pq(4000), 150, false, 0},
        {"PQ, clear pixels of 10000 cd/m2 not counted", HdrToSdr::Transfer::Pq, 300, pq(100),
         pq(203), pq(10000), 200, true, 0},
        {"PQ, a content light level of white's", HdrToSdr::Transfer::Pq, 300, pq(100), pq(203),
         pq(1000), 100, false, 203},
        {"HLG, one pixel at full signal", HdrToSdr::Transfer::Hlg, 300, hlg(0.6), hlg(0.75),
         hlg(1.0), 1, false, 0},
        {"HLG, half the pixels at full signal", HdrToSdr::Transfer::Hlg, 300, hlg(0.6), hlg(0.75),
         hlg(1.0), 150, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Pixel 0 grey, pixel 1 white, the bright ones last, greys between.
        std::vector<std::uint16_t> rgb(size_t(c.pixels) * 3, c.grey);
        std::fill(rgb.begin() + 3, rgb.begin() + 6, c.white);
        std::vector<unsigned char> alpha(size_t(c.pixels), 255);
        for (int i = c.pixels - c.brightPixels; i < c.pixels; ++i)
        {
            std::fill(rgb.begin() + i * 3, rgb.begin() + i * 3 + 3, c.bright);
            alpha[size_t(i)] = c.brightClear ? 0 : 255;
        }
        std::vector<unsigned char> out(rgb.size()), alone(6);
        ASSERT_TRUE(HdrToSdr::ToSrgb(rgb.data(), size_t(c.pixels), c.transfer, bt2020, out.data(),
                                     alpha.data(), c.contentPeak));
        // Grey and white alone.
        ASSERT_TRUE(HdrToSdr::ToSrgb(rgb.data(), 2, c.transfer, bt2020, alone.data()));
        EXPECT_GE(alone[3], 254);
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_GE(out[3 + ch], 250) << "white";
            EXPECT_NEAR(out[ch], alone[ch], 2) << "grey";
            EXPECT_EQ(out[out.size() - 3 + ch], 255) << "the brightest";
        }
        if (c.brightPixels > 1 && !c.brightClear && c.contentPeak == 0)
        {
            EXPECT_LT(out[3], 255) << "room is left for the highlights";
        }
    }
}

TEST(HdrToSdr, HlgWeighsLightByThePicturesOwnPrimaries)
{
    // A red of 70 % HLG signal in BT.709's primaries: its display light is
    // its scene light times the system gamma's power of BT.709's luminance,
    // not BT.2020's.
    const double bt709[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    const std::uint16_t red[3] = {std::uint16_t(std::lround(0.7 * 65535)), 0, 0};
    unsigned char out[3];
    ASSERT_TRUE(HdrToSdr::ToSrgb(red, 1, HdrToSdr::Transfer::Hlg, bt709, out));
    const double scene = HdrToSdr::HlgToScene(0.7);
    const double nits = 1000 * scene * std::pow(0.2126 * scene, 0.2);
    EXPECT_NEAR(out[0], 255 * HdrToSdr::SrgbEncode(nits / 203), 1.0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}
