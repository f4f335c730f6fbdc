/*
 * Checks the scaling arithmetic with literal sizes, percentages and texts, so no window or image
 * is needed. Most tests walk a table of inputs and expected results, and the failure message
 * prints the inputs of the failing row. The table of command sizes has two readers: the
 * parameterised test runs every row through the function stored in it, and the fixed-width test
 * runs the web size rows again through the general width rule. Expected values are written out
 * rather than computed, so truncation, empty results and refused sizes are pinned exactly.
 */
#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/gdicmn.h>

#include "scale/ScaleMath.h"

using namespace ScaleMath;

namespace
{
struct SizeCase
{
    const char* what;
    Target (*compute)(int, int);
    int width, height;
    Target expected;
};

// Fractions are dropped: 3375 x 2700 enlarged by half is 5062.5 x 4050, expected as 5062 x 4050.
// One side reaching 0 empties the whole target: 5 x 1 zoomed out would be 3 x 0. A side over 65500
// is refused: 100 x 13101 at width 500 needs a height of 65505.
const SizeCase sizeCases[] = {
    {"web size 1000x800", WebSize, 1000, 800, {Target::Pixels, 500, 400}},
    {"web size 1024x768", WebSize, 1024, 768, {Target::Pixels, 500, 375}},
    {"web size enlarges 200x100", WebSize, 200, 100, {Target::Pixels, 500, 250}},
    {"web size 333x333 truncates", WebSize, 333, 333, {Target::Pixels, 500, 500}},
    {"web size 1001x1 collapses to empty", WebSize, 1001, 1, {Target::Empty}},
    {"web size of nothing", WebSize, 0, 0, {Target::Empty}},
    // 1 x 10,000,000: the height times 500 leaves 32 bits and the target
    // leaves any size a JPEG can hold.
    {"web size of a needle is refused", WebSize, 1, 10000000, {Target::TooLarge}},
    {"web size beyond the JPEG side limit", WebSize, 100, 13101, {Target::TooLarge}},
    {"zoom in 1000x800", ZoomInSize, 1000, 800, {Target::Pixels, 1500, 1200}},
    {"zoom in 2250x1800", ZoomInSize, 2250, 1800, {Target::Pixels, 3375, 2700}},
    {"zoom in 3375x2700", ZoomInSize, 3375, 2700, {Target::Pixels, 5062, 4050}},
    {"zoom in 3999x3999", ZoomInSize, 3999, 3999, {Target::Pixels, 5998, 5998}},
    {"zoom in 666 truncates", ZoomInSize, 666, 666, {Target::Pixels, 999, 999}},
    {"zoom in of nothing", ZoomInSize, 0, 0, {Target::Empty}},
    {"zoom out 1000", ZoomOutSize, 1000, 1000, {Target::Pixels, 666, 666}},
    {"zoom out 3x3", ZoomOutSize, 3, 3, {Target::Pixels, 2, 2}},
    {"zoom out 2x2", ZoomOutSize, 2, 2, {Target::Pixels, 1, 1}},
    {"zoom out 1x1 empties", ZoomOutSize, 1, 1, {Target::Empty}},
    {"zoom out 5x1 empties", ZoomOutSize, 5, 1, {Target::Empty}},
    {"zoom out still beyond the JPEG side limit", ZoomOutSize, 100000, 10, {Target::TooLarge}},
};

class SizeTable : public testing::TestWithParam<SizeCase>
{
};
} // namespace

TEST_P(SizeTable, GivesTheTargetSize)
{
    const SizeCase& c = GetParam();
    const Target t = c.compute(c.width, c.height);
    EXPECT_TRUE(t == c.expected) << c.what << ": got kind " << t.kind << ", " << t.width << " x "
                                 << t.height;
}
// Without this line the parameterised test has no rows to run on.
INSTANTIATE_TEST_SUITE_P(Commands, SizeTable, testing::ValuesIn(sizeCases));

// The limit looks at the present size, not the result: 3999 may still grow to 5998, while 4000 on
// one side alone is enough to stop.
TEST(ScaleMath, ZoomInStopsAtFourThousandOnEitherSide)
{
    EXPECT_TRUE(CanZoomIn(3999, 3999));
    EXPECT_FALSE(CanZoomIn(4000, 10));
    EXPECT_FALSE(CanZoomIn(10, 4000));
    EXPECT_FALSE(CanZoomIn(5062, 4050));
    EXPECT_TRUE(CanZoomIn(0, 0));
}

TEST(ScaleMath, PercentSizeTruncatesEachSide)
{
    struct
    {
        int w, h, percent, ew, eh;
    } cases[] = {
        {333, 333, 50, 166, 166},
        {1000, 800, 100, 1000, 800},
        {1000, 800, 200, 2000, 1600},
        {1000, 800, 0, 0, 0},
        {3, 3, 33, 0, 0},
        {199, 1, 99, 197, 0},
    };
    for (const auto& c : cases)
    {
        const Target t = PercentSize(c.w, c.h, c.percent);
        // The height alone marks a row as empty, so a new row that empties must have eh 0, as 199
        // x 1 at 99 percent does: 197 x 0.
        const Target expected =
            c.eh == 0 ? Target{Target::Empty} : Target{Target::Pixels, c.ew, c.eh};
        EXPECT_TRUE(t == expected) << c.w << "x" << c.h << " at " << c.percent;
    }
    // Twice a source wider than 32 bits can count would wrap around.
    EXPECT_EQ(PercentSize(2000000000, 1, 200).kind, Target::TooLarge);
}

// The height is sourceHeight * width / sourceWidth, truncated: 800 * 123 / 1000 is 98.4, so 98. A
// height of 65510, from 20 x 200 at 6551, breaks the side limit.
TEST(ScaleMath, AWidthRuleOfAnyWidthKeepsTheProportionTruncated)
{
    struct
    {
        int sourceWidth, sourceHeight, width;
        Target expected;
    } cases[] = {
        {1000, 800, 123, {Target::Pixels, 123, 98}},
        {1000, 800, 2000, {Target::Pixels, 2000, 1600}},
        {7, 5, 1, {Target::Empty}},
        {3, 1000, 1, {Target::Pixels, 1, 333}},
        {1000, 800, 0, {Target::Empty}},
        {0, 800, 500, {Target::Empty}},
        {100, 200, 16000, {Target::Pixels, 16000, 32000}},
        {100, 200, 32750, {Target::TooLarge}}, // past the pixel bound, within the sides
        {20, 200, 6551, {Target::TooLarge}},
        {65500, 1, 65500, {Target::Pixels, 65500, 1}},
        {1, 65500, 65500, {Target::TooLarge}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(WidthSize(c.sourceWidth, c.sourceHeight, c.width), c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width;
    }
    // Web size is the rule of 500.
    for (const SizeCase& c : sizeCases)
        if (c.compute == WebSize)
        {
            EXPECT_EQ(WidthSize(c.width, c.height, webWidth), c.expected) << c.what;
        }
}

// Truncation means a percentage need not survive a round trip: 50 percent of 333 is 166, and 166
// of 333 reads back as 49.
TEST(ScaleMath, PercentOfTheSourceWidth)
{
    EXPECT_EQ(PercentOf(500, 1000), 50);
    EXPECT_EQ(PercentOf(500, 1024), 48);
    EXPECT_EQ(PercentOf(166, 333), 49);
    EXPECT_EQ(PercentOf(500, 200), 250) << "not clamped to the slider's range";
    EXPECT_EQ(PercentOf(5062, 1000), 506);
    EXPECT_EQ(PercentOf(0, 3), 0);
    EXPECT_EQ(PercentOf(2000000000, 1), INT32_MAX) << "the product leaves 32 bits";
}

// A 32-bit count would wrap the row just over 4 GiB to 1024 bytes and show "1".
TEST(ScaleMath, KilobytesDropTheRemainderInSixtyFourBits)
{
    struct
    {
        unsigned long long bytes;
        const char* shown;
    } cases[] = {
        {0, "0"},
        {1023, "0"},
        {1024, "1"},
        {1535, "1"},
        {1048575, "1023"},
        {1048576, "1024"},
        {4294967296ULL + 1024, "4194305"},      // just over 4 GiB
        {5ULL * 1024 * 1024 * 1024, "5242880"}, // 5 GiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(KbText(wxULongLong(c.bytes)), c.shown) << c.bytes << " bytes";
}

// wxInvalidSize is what wxFileName reports for a file it can't read; taken as a number it would be
// enormous.
TEST(ScaleMath, UnreadableSizeShowsZero)
{
    EXPECT_EQ(KbText(wxInvalidSize), "0");
}
