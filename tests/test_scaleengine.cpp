#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "scale/ScaleEngine.h"

namespace
{
enum Extras
{
    Plain,
    Alpha,
    Mask,
    MaskAndAlpha,
    ClearBorder, // alpha, and the last two rows and columns fully transparent
    Sparse       // fully transparent but for one pixel in ten, most of those faint
};

const unsigned char maskRed = 255, maskGreen = 0, maskBlue = 255;

// A photo-like picture: a smooth field, hard-edged shapes, and noise; with
// alpha it also has fully transparent and fully opaque areas, and with a mask
// a few shapes in the mask colour.
wxImage Photo(int w, int h, unsigned seed, Extras extras)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The smooth field is a sum of a column wave and a row wave per channel.
    std::vector<float> across(size_t(w) * 4), down(size_t(h) * 4);
    for (int c = 0; c < 4; ++c)
    {
        const double fx = 1 + 5 * u(rng), fy = 1 + 5 * u(rng), px = 6 * u(rng), py = 6 * u(rng);
        for (int x = 0; x < w; ++x)
            across[size_t(x) * 4 + c] = float(64 * std::sin(px + fx * 6.283 * x / w));
        for (int y = 0; y < h; ++y)
            down[size_t(y) * 4 + c] = float(128 + 60 * std::sin(py + fy * 6.283 * y / h));
    }
    struct Shape
    {
        int x0, y0, x1, y1;
        bool disc;
        unsigned char value[4];
    };
    std::vector<Shape> shapes(6);
    for (Shape& s : shapes)
    {
        s.x0 = int(u(rng) * w);
        s.y0 = int(u(rng) * h);
        s.x1 = s.x0 + 1 + int(u(rng) * w / 2);
        s.y1 = s.y0 + 1 + int(u(rng) * h / 2);
        s.disc = u(rng) < 0.5;
        for (unsigned char& v : s.value)
            v = (unsigned char)(rng() & 255);
    }
    // Alpha: the shapes fully transparent or fully opaque in turn.
    shapes[0].value[3] = 0;
    shapes[1].value[3] = 255;
    shapes[2].value[3] = 0;

    wxImage image(w, h, false);
    const bool alpha =
        extras == Alpha || extras == MaskAndAlpha || extras == ClearBorder || extras == Sparse;
    if (alpha)
        image.SetAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* a = alpha ? image.GetAlpha() : nullptr;
    std::uint32_t noise = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int v[4];
            for (int c = 0; c < 4; ++c)
            {
                noise = noise * 1664525u + 1013904223u;
                v[c] = int(across[size_t(x) * 4 + c] + down[size_t(y) * 4 + c]) +
                       int((noise >> 24) % 25) - 12;
            }
            for (const Shape& s : shapes)
            {
                if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1)
                    continue;
                const double dx = (x - s.x0) * 2.0 / (s.x1 - s.x0) - 1,
                             dy = (y - s.y0) * 2.0 / (s.y1 - s.y0) - 1;
                if (!s.disc || dx * dx + dy * dy <= 1)
                    for (int c = 0; c < 4; ++c)
                        v[c] = s.value[c];
            }
            const size_t at = size_t(y) * w + x;
            for (int c = 0; c < 3; ++c)
                rgb[3 * at + c] = (unsigned char)std::min(255, std::max(0, v[c]));
            if (a)
                a[at] = (unsigned char)std::min(255, std::max(0, v[3]));
            if (extras == ClearBorder && (x >= w - 2 || y >= h - 2))
                a[at] = 0;
            if (extras == Sparse)
            {
                noise = noise * 1664525u + 1013904223u;
                const unsigned n = noise >> 24;
                a[at] = n % 10 != 0 ? 0 : n % 7 == 0 ? 255 : (unsigned char)(1 + n % 3);
            }
        }
    if (extras == Mask || extras == MaskAndAlpha)
    {
        for (int k = 0; k < 3; ++k)
        {
            const int x0 = int(u(rng) * w), y0 = int(u(rng) * h);
            const int x1 = std::min(w, x0 + 1 + int(u(rng) * w / 3));
            const int y1 = std::min(h, y0 + 1 + int(u(rng) * h / 3));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    image.SetRGB(x, y, maskRed, maskGreen, maskBlue);
        }
        image.SetMaskColour(maskRed, maskGreen, maskBlue);
    }
    return image;
}

// The largest difference in any channel, and where.
struct Difference
{
    int worst = 0;
    int x = 0, y = 0;
    std::string channel;
    std::string Text() const
    {
        return "worst difference " + std::to_string(worst) + " in " + channel + " at (" +
               std::to_string(x) + ", " + std::to_string(y) + ")";
    }
};

Difference Compare(const wxImage& got, const wxImage& expected)
{
    Difference d;
    const int w = expected.GetWidth(), h = expected.GetHeight();
    const char* names[] = {"red", "green", "blue", "alpha"};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const size_t at = size_t(y) * w + x;
            for (int c = 0; c < 4; ++c)
            {
                if (c == 3 && !expected.HasAlpha())
                    continue;
                const int e = c < 3 ? expected.GetData()[3 * at + c] : expected.GetAlpha()[at];
                const int g = c < 3 ? got.GetData()[3 * at + c] : got.GetAlpha()[at];
                if (std::abs(e - g) > d.worst)
                {
                    d.worst = std::abs(e - g);
                    d.x = x;
                    d.y = y;
                    d.channel = names[c];
                }
            }
        }
    return d;
}

struct ScaleCase
{
    const char* what;
    int fromWidth, fromHeight, toWidth, toHeight;
    Extras extras;
};

std::ostream& operator<<(std::ostream& out, const ScaleCase& c)
{
    const char* extras[] = {"",
                            " with alpha",
                            " with a mask",
                            " with a mask and alpha",
                            " with a transparent border",
                            " with sparse alpha"};
    return out << c.what << ": " << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x"
               << c.toHeight << extras[c.extras];
}

const ScaleCase scaleCases[] = {
    {"needle down enlarged", 1, 37, 1, 90, Plain},
    {"needle down shortened", 1, 90, 1, 37, Alpha},
    {"needle across lengthened", 53, 1, 120, 1, Plain},
    {"needle across shortened", 120, 1, 7, 1, Alpha},
    {"needle to wide", 1, 40, 64, 3, Plain},
    {"one pixel enlarged", 1, 1, 9, 7, Alpha},
    {"to a column", 40, 30, 1, 25, Plain},
    {"to a row", 40, 30, 25, 1, Alpha},
    {"to one pixel", 9, 13, 1, 1, Plain},
    {"to one pixel", 300, 200, 1, 1, Alpha},
    {"to one pixel, sums past 31 bits", 9000, 1000, 1, 1, Plain},
    {"narrower and taller", 64, 48, 20, 100, Plain},
    {"wider and shorter", 64, 48, 150, 20, Alpha},
    {"same width, shorter", 50, 80, 50, 33, Plain},
    {"same height, wider", 50, 80, 77, 80, Alpha},
    {"odd shrink", 97, 61, 41, 29, Plain},
    {"odd shrink", 97, 61, 41, 29, Alpha},
    {"odd enlargement", 101, 67, 263, 173, Plain},
    {"odd enlargement", 101, 67, 263, 173, Alpha},
    {"web size", 333, 222, 500, 333, Plain},
    {"almost the same", 1000, 10, 999, 9, Plain},
    {"by two", 128, 96, 64, 48, Alpha},
    {"by two", 64, 48, 128, 96, Plain},
    {"mask shrunk", 80, 60, 37, 29, Mask},
    {"mask enlarged", 80, 60, 170, 130, Mask},
    {"mask and alpha shrunk", 80, 60, 37, 29, MaskAndAlpha},
    {"mask and alpha enlarged", 80, 60, 170, 130, MaskAndAlpha},
    // The last new pixel lands a hair short of the last old one: the toolkit
    // still takes the colour of a pixel whose weight is around 1e-48.
    {"faint taps at a clear border", 14, 13, 46, 48, ClearBorder},
    {"faint taps at a clear border", 40, 14, 40, 91, ClearBorder},
    {"sparse alpha enlarged", 61, 47, 200, 151, Sparse},
    {"sparse alpha shrunk", 61, 47, 20, 15, Sparse},
    {"five times", 120, 90, 600, 450, Plain},
    {"five times", 90, 70, 450, 350, Alpha},
    {"camera to web", 6000, 4000, 500, 333, Plain},
    // Wider than the columns the box sums at a time, boxes across the cuts.
    {"panorama shrunk", 20000, 5, 7001, 3, Alpha},
    {"panorama shrunk", 20011, 9, 3, 2, Plain},
    {"panorama to one pixel", 17000, 3, 1, 1, Alpha},
    // Much narrower and taller: each tap converted where it is read.
    {"far narrower, taller", 3001, 4, 500, 9, Alpha},
    {"far narrower, taller", 2999, 3, 17, 7, Sparse},
    {"far narrower, taller", 1000, 2, 13, 5, Plain},
};

class ScaleTable : public testing::TestWithParam<ScaleCase>
{
protected:
    static void SetUpTestSuite() { static wxInitializer toolkit; }
};
} // namespace

TEST_P(ScaleTable, MatchesTheToolkitWithinOneLevel)
{
    const ScaleCase& c = GetParam();
    const wxImage source =
        Photo(c.fromWidth, c.fromHeight, unsigned(c.fromWidth * 31 + c.toWidth), c.extras);
    const wxImage expected = source.Scale(c.toWidth, c.toHeight, wxIMAGE_QUALITY_HIGH);
    const wxImage got = ScaleEngine::Scale(source, c.toWidth, c.toHeight);

    ASSERT_TRUE(got.IsOk()) << c;
    ASSERT_EQ(got.GetWidth(), c.toWidth) << c;
    ASSERT_EQ(got.GetHeight(), c.toHeight) << c;
    ASSERT_EQ(got.HasAlpha(), expected.HasAlpha()) << c;
    ASSERT_EQ(got.HasMask(), expected.HasMask()) << c;
    if (expected.HasMask())
    {
        EXPECT_EQ(got.GetMaskRed(), maskRed) << c;
        EXPECT_EQ(got.GetMaskGreen(), maskGreen) << c;
        EXPECT_EQ(got.GetMaskBlue(), maskBlue) << c;
    }
    const Difference d = Compare(got, expected);
    // Box averages are whole-number sums: those match to the bit.
    const bool box = c.toWidth < c.fromWidth && c.toHeight < c.fromHeight;
    EXPECT_LE(d.worst, box ? 0 : 1) << c << ": " << d.Text();
}
INSTANTIATE_TEST_SUITE_P(Sizes, ScaleTable, testing::ValuesIn(scaleCases));

namespace
{
class ScaleEngineTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { static wxInitializer toolkit; }
};
} // namespace

// The toolkit's rounding leaves some weights at -1e-15 where the spline is
// zero, and can skip a source row; where every other pixel around is fully
// transparent, those alone still give the colour. Alpha here is opaque on one
// row (or column) in five only, so that such a pixel lands alone in its window.
TEST_F(ScaleEngineTest, FollowsTheToolkitsRoundingWhereAllElseIsClear)
{
    const struct
    {
        const char* what;
        int fromWidth, fromHeight, toWidth, toHeight;
        bool columns;
        int residue;
    } cases[] = {
        {"weight a hair below zero, rows", 9, 29, 86, 103, false, 1},
        {"weight a hair below zero, columns", 29, 9, 103, 86, true, 1},
        {"a row skipped", 53, 46, 4, 79, false, 3},
        {"a column skipped", 46, 53, 79, 4, true, 3},
    };
    for (const auto& c : cases)
    {
        wxImage source = Photo(c.fromWidth, c.fromHeight, 5, Alpha);
        for (int y = 0; y < c.fromHeight; ++y)
            for (int x = 0; x < c.fromWidth; ++x)
                source.SetAlpha(x, y, (c.columns ? x : y) % 5 == c.residue ? 200 : 0);
        const wxImage expected = source.Scale(c.toWidth, c.toHeight, wxIMAGE_QUALITY_HIGH);
        const wxImage got = ScaleEngine::Scale(source, c.toWidth, c.toHeight);
        EXPECT_LE(Compare(got, expected).worst, 1)
            << c.what << ": " << Compare(got, expected).Text();
    }
}

TEST_F(ScaleEngineTest, ItsOwnSizeIsTheSourceItself)
{
    const wxImage source = Photo(31, 17, 7, Alpha);
    const wxImage got = ScaleEngine::Scale(source, 31, 17);
    // As the toolkit does: the same image, not a copy.
    EXPECT_TRUE(got.IsSameAs(source));
    EXPECT_TRUE(source.Scale(31, 17, wxIMAGE_QUALITY_HIGH).IsSameAs(source));
}

TEST_F(ScaleEngineTest, KeepsTheMaskAndTypeButNoCursorHotspot)
{
    wxImage source = Photo(48, 40, 11, Mask);
    source.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 13);
    source.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 39);
    source.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    source.SetType(wxBITMAP_TYPE_PNG);
    const struct
    {
        int width, height;
    } sizes[] = {{20, 17}, {100, 81}, {30, 90}};
    for (const auto& s : sizes)
    {
        const wxImage expected = source.Scale(s.width, s.height, wxIMAGE_QUALITY_HIGH);
        const wxImage got = ScaleEngine::Scale(source, s.width, s.height);
        const std::string what = std::to_string(s.width) + "x" + std::to_string(s.height);
        EXPECT_EQ(got.HasOption(wxIMAGE_OPTION_QUALITY), expected.HasOption(wxIMAGE_OPTION_QUALITY))
            << what;
        // A cursor's hotspot means nothing to a picture made for the web (the
        // helper's reply carries pixels only): it is not carried over.
        EXPECT_FALSE(got.HasOption(wxIMAGE_OPTION_CUR_HOTSPOT_X)) << what;
        EXPECT_FALSE(got.HasOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y)) << what;
        EXPECT_EQ(got.GetType(), expected.GetType()) << what;
        EXPECT_TRUE(got.HasMask()) << what;
    }
}

TEST_F(ScaleEngineTest, CallersOnSeveralThreadsGetTheirOwnResults)
{
    const wxImage small = Photo(70, 50, 3, Alpha);
    const wxImage large = Photo(150, 120, 4, Plain);
    const wxImage smallExpected = ScaleEngine::Scale(small, 203, 77);
    const wxImage largeExpected = ScaleEngine::Scale(large, 61, 45);
    // wxImage's reference counts are not shared across threads: each thread
    // scales its own copy.
    const wxImage smallCopy = small.Copy(), largeCopy = large.Copy();
    wxImage smallGot, largeGot;
    std::thread other([&] { largeGot = ScaleEngine::Scale(largeCopy, 61, 45); });
    smallGot = ScaleEngine::Scale(smallCopy, 203, 77);
    other.join();
    EXPECT_EQ(Compare(smallGot, smallExpected).worst, 0);
    EXPECT_EQ(Compare(largeGot, largeExpected).worst, 0);
    EXPECT_GE(ScaleEngine::Threads(), 1);
}

// A picture one or two rows high may be hundreds of millions of pixels wide;
// shown reduced, it must not need working rows as wide as itself. Run in a
// child whose address space has room for the pictures and little more.
// The child is forked from a process whose pool of threads may already run,
// and has none of them: its result is one row, one band, which the calling
// thread does alone. Should that change, the child hangs: it is given a time
// and then killed.
TEST_F(ScaleEngineTest, WorkingMemoryFollowsTheResultNotTheSourceWidth)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#else
    const struct
    {
        const char* what;
        int fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {
        {"one row, narrowed (spline)", 1 << 23, 1, 32767, 1},
        {"two rows, both sides shrunk (box)", 1 << 23, 2, 32767, 1},
    };
    constexpr std::uint64_t room = std::uint64_t(64) << 20;
    for (const auto& c : cases)
    {
        ASSERT_EQ(c.toHeight, 1) << c.what << ": more rows would go to threads the child lacks";
        // Random pixels and alpha: the conversions cannot be skipped.
        wxImage source(c.fromWidth, c.fromHeight, false);
        source.SetAlpha();
        std::mt19937 rng(c.fromHeight);
        const size_t pixels = size_t(c.fromWidth) * c.fromHeight;
        for (size_t i = 0; i < pixels * 3; ++i)
            source.GetData()[i] = (unsigned char)rng();
        for (size_t i = 0; i < pixels; ++i)
            source.GetAlpha()[i] = (unsigned char)rng();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
                std::_Exit(5);
            std::fclose(statm);
            const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + room;
            const rlimit bound = {limit, limit};
            if (::setrlimit(RLIMIT_AS, &bound) != 0)
                std::_Exit(5);
            try
            {
                const wxImage got = ScaleEngine::Scale(source, c.toWidth, c.toHeight);
                std::_Exit(got.IsOk() && got.GetWidth() == c.toWidth ? 0 : 4);
            }
            catch (const std::bad_alloc&)
            {
                std::_Exit(3);
            }
        }
        int status = 0;
        pid_t ended = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == 0)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << c.what << ": still running after 30 s, killed";
        }
        ASSERT_EQ(ended, child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << c.what << (WEXITSTATUS(status) == 3 ? ": out of memory" : ": failed");
    }
#endif
}

// Where only taps whose weights are rounding noise of opposite signs reach
// opaque pixels, alpha sums to a hair below zero and colour over alpha lies
// far outside a byte: it saturates rather than wrapping round. Found by
// searching the spline's taps: row 16 weighs -1.2e-15 for new row 50 of 76
// from 22, column 9 weighs 5.9e-16 for new column 25 of 51 from 15.
TEST_F(ScaleEngineTest, ColourOverANoiseAlphaSaturatesInsteadOfWrapping)
{
    wxImage source(15, 22);
    source.SetAlpha();
    std::memset(source.GetAlpha(), 0, 15 * 22);
    source.SetRGB(7, 16, 255, 0, 90); // a full weight across, noise down
    source.SetAlpha(7, 16, 255);
    source.SetRGB(9, 13, 0, 255, 90); // noise across, a sixth down
    source.SetAlpha(9, 13, 255);
    const wxImage got = ScaleEngine::Scale(source, 51, 76);
    ASSERT_TRUE(got.IsOk());
    // Red is 1.14 times its full value, green -0.14 times: bytes 35 and 221
    // when wrapped.
    EXPECT_EQ(got.GetRed(25, 50), 255);
    EXPECT_EQ(got.GetGreen(25, 50), 0);
    EXPECT_EQ(got.GetBlue(25, 50), 90);
    EXPECT_EQ(got.GetAlpha(25, 50), 0);
}
