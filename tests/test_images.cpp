// The built-in pictures as the program loads them: sizes, palettes, the
// transparent key, and the colours each part of a picture is drawn in.

#include <gtest/gtest.h>

#include <wx/image.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "images/Self_VLQimed_XPM.xpm"
#include "images/VLQimed_WxBitmapButton1_XPM.xpm"
#include "images/VLQimed_ZoomIn_XPM.xpm"

namespace
{
// Checks three built-in XPM pictures twice over: as the text they are written in, and as the
// wxImage the toolkit makes of that text. Entries reads palette lines from the text, and ColourAt
// spells a pixel the same way, "None" or "#RRGGBB", so palette and pixels can be compared as
// strings. IsClear decides transparency from the image's mask colour, and the pixel checks rest on
// it. Tables of pictures, named colours and tiles feed the parameterised tests, and the window
// icon has one more test of its own. A picture that is redrawn needs its rows in these tables
// changed with it.
struct Picture
{
    const char* name;
    const char* const* xpm;
    // The pictures are square, so size stands for both width and height. entries counts the
    // transparent entry too, and charsPerPixel is the length of a palette key.
    int size, entries, charsPerPixel;
};

// One printable character cannot tell 225 entries apart, so the icon needs two for each pixel; 64
// and 32 entries fit in one.
const Picture pictures[] = {
    {"window icon", Self_VLQimed_XPM, 32, 225, 2},
    {"zoom in", VLQimed_ZoomIn_XPM, 40, 64, 1},
    {"zoom out", VLQimed_WxBitmapButton1_XPM, 40, 32, 1},
};

// The digits are upper case because the result is compared as text with the XPM's own spelling:
// 237, 30, 36 gives "#ED1E24", and "#ed1e24" would not match.
std::string Hex(unsigned char r, unsigned char g, unsigned char b)
{
    // Exactly "#RRGGBB" and its terminating null.
    char text[8];
    snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

// The colour entries as written, "#RRGGBB" or "None", with their keys.
struct Entry
{
    std::string key, colour;
};

std::vector<Entry> Entries(const char* const* xpm, int count, int charsPerPixel)
{
    std::vector<Entry> entries;
    for (int i = 1; i <= count; ++i)
    {
        const std::string line = xpm[i];
        // The search starts after the key, because a key may itself look like the marker: with the
        // two-character key " c", the line " c c #FFFFFF" would match at 0 and yield "c #FFFFFF".
        const size_t c = line.find(" c ", charsPerPixel);
        // An entry without the marker is kept with an empty colour. ColourAt never returns an
        // empty string, so such an entry makes the comparison of palette and pixels fail instead
        // of passing unnoticed.
        entries.push_back(
            {line.substr(0, charsPerPixel), c == std::string::npos ? "" : line.substr(c + 3)});
    }
    return entries;
}

// Means something only for an image that has a mask, hence the HasMask check in the palette test.
// A visible pixel of exactly the mask colour would count as clear too.
bool IsClear(const wxImage& image, int x, int y)
{
    return image.GetRed(x, y) == image.GetMaskRed() &&
           image.GetGreen(x, y) == image.GetMaskGreen() &&
           image.GetBlue(x, y) == image.GetMaskBlue();
}

// Clearness is asked first: otherwise a transparent pixel would come back as the mask colour's hex
// code and never equal the palette's "None".
std::string ColourAt(const wxImage& image, int x, int y)
{
    if (IsClear(image, x, y))
        return "None";
    return Hex(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Picture. Without it a failing case would be shown as raw bytes.
void PrintTo(const Picture& p, std::ostream* os)
{
    *os << p.name;
}

class PictureTable : public testing::TestWithParam<Picture>
{
};
} // namespace

TEST_P(PictureTable, HasItsSizePaletteAndTransparentKey)
{
    const Picture& p = GetParam();
    int width = 0, height = 0, entries = 0, cpp = 0;
    // An assertion that ends the test, because the counts read here set the bounds of the loops
    // below.
    ASSERT_EQ(sscanf(p.xpm[0], "%d %d %d %d", &width, &height, &entries, &cpp), 4) << p.name;
    EXPECT_EQ(width, p.size) << p.name;
    EXPECT_EQ(height, p.size) << p.name;
    ASSERT_EQ(entries, p.entries) << p.name;
    EXPECT_EQ(cpp, p.charsPerPixel) << p.name;

    // Exactly one entry is transparent, and its key is blanks.
    std::set<std::string> colours;
    std::string clearKey;
    for (const Entry& e : Entries(p.xpm, entries, cpp))
    {
        EXPECT_TRUE(colours.insert(e.colour).second) << p.name << ": " << e.colour << " twice";
        if (e.colour == "None")
            clearKey = e.key;
    }
    // The key is one or two blanks, depending on the picture. If no entry were "None", clearKey
    // would still be empty and this would fail.
    EXPECT_EQ(clearKey, std::string(cpp, ' ')) << p.name;

    const wxImage image(p.xpm);
    ASSERT_TRUE(image.IsOk()) << p.name;
    EXPECT_EQ(image.GetWidth(), p.size) << p.name;
    EXPECT_EQ(image.GetHeight(), p.size) << p.name;
    ASSERT_TRUE(image.HasMask()) << p.name;

    // Every visible entry is used by some pixel, and the transparent pixels
    // are exactly those written with the blank key.
    std::set<std::string> used;
    for (int y = 0; y < p.size; ++y)
        for (int x = 0; x < p.size; ++x)
        {
            // Pixel rows come after the header and the colour lines, and each pixel takes cpp
            // characters. In the window icon, row 0 is xpm[226] and its pixel 5 starts at
            // character 10.
            const bool blank =
                strncmp(p.xpm[1 + entries + y] + x * cpp, clearKey.c_str(), clearKey.size()) == 0;
            EXPECT_EQ(IsClear(image, x, y), blank) << p.name << " at " << x << "," << y;
            used.insert(ColourAt(image, x, y));
        }
    // Equality of the sets works both ways: it fails for a palette entry that no pixel uses and
    // for a pixel whose colour is not in the palette.
    EXPECT_EQ(used, colours) << p.name;
}
INSTANTIATE_TEST_SUITE_P(BuiltIn, PictureTable, testing::ValuesIn(pictures));

namespace
{
// A colour the description gives a part of a picture: it is in the palette,
// and at least `atLeast` pixels of the box [x0, x1] x [y0, y1] have it.
struct NamedColour
{
    const char* part;
    const char* const* xpm;
    const char* colour;
    // Both corners belong to the box. The frame's left side, 7,9 to 7,22, is one column of 14
    // pixels, of which 10 must have the colour.
    int x0, y0, x1, y1;
    int atLeast;
};

// Where atLeast equals the box's area the whole strip must have that shade: the top of the zoom in
// gradient spans columns 8 to 31, which is 24 pixels. A count of 1 asks merely that the colour
// occurs in the box.
const NamedColour namedColours[] = {
    {"left lobe", Self_VLQimed_XPM, "#ED1E24", 0, 2, 11, 14, 20},
    {"right lobe", Self_VLQimed_XPM, "#ED1E24", 20, 2, 31, 14, 20},
    {"bottom lobe", Self_VLQimed_XPM, "#ED1E24", 8, 23, 23, 29, 15},
    {"frame's left side", Self_VLQimed_XPM, "#4D4D4D", 7, 9, 7, 22, 10},
    {"frame's top", Self_VLQimed_XPM, "#4D4D4D", 7, 9, 22, 9, 10},
    {"sky", Self_VLQimed_XPM, "#4DC4FF", 8, 10, 21, 21, 8},
    {"sun", Self_VLQimed_XPM, "#A6A64D", 15, 10, 21, 15, 2},
    {"hills", Self_VLQimed_XPM, "#A6A6A6", 8, 16, 21, 21, 2},
    {"pencil's yellow stripe", Self_VLQimed_XPM, "#FFFF99", 19, 8, 26, 21, 5},
    {"pencil's brown stripe", Self_VLQimed_XPM, "#996600", 19, 8, 26, 21, 5},
    {"pencil's outline", Self_VLQimed_XPM, "#040404", 19, 8, 27, 21, 10},
    {"point's light side", Self_VLQimed_XPM, "#CCCC99", 18, 17, 21, 21, 2},
    {"point's dark side", Self_VLQimed_XPM, "#999966", 18, 17, 21, 21, 2},
    {"point's tip", Self_VLQimed_XPM, "#000000", 18, 19, 20, 21, 1},
    {"pencil's pink end", Self_VLQimed_XPM, "#FF0066", 24, 8, 26, 10, 2},
    {"pencil's dark red end", Self_VLQimed_XPM, "#990000", 24, 8, 26, 10, 2},
    {"zoom in: outline", VLQimed_ZoomIn_XPM, "#6C6C6C", 2, 4, 37, 5, 40},
    {"zoom in: darkest softened edge", VLQimed_ZoomIn_XPM, "#8E8E8E", 2, 4, 37, 37, 1},
    {"zoom in: lightest softened edge", VLQimed_ZoomIn_XPM, "#FCFCFC", 2, 4, 37, 37, 1},
    {"zoom in: gradient's top", VLQimed_ZoomIn_XPM, "#6EA1F9", 8, 6, 31, 6, 24},
    {"zoom in: gradient's bottom", VLQimed_ZoomIn_XPM, "#025CAC", 8, 35, 31, 35, 24},
    {"zoom in: cut's upper left", VLQimed_ZoomIn_XPM, "#D1E1F8", 13, 12, 26, 27, 4},
    {"zoom in: cut's inner corners", VLQimed_ZoomIn_XPM, "#C6DAF0", 13, 12, 26, 27, 1},
    {"zoom in: cut's lower right", VLQimed_ZoomIn_XPM, "#98BDEA", 13, 12, 26, 27, 4},
    {"zoom in: cut's outer corners", VLQimed_ZoomIn_XPM, "#75A6E4", 13, 12, 26, 27, 1},
    {"zoom out: outline", VLQimed_WxBitmapButton1_XPM, "#6C6C6C", 8, 10, 29, 11, 30},
    {"zoom out: darkest softened edge", VLQimed_WxBitmapButton1_XPM, "#858585", 8, 10, 29, 31, 1},
    {"zoom out: lightest softened edge", VLQimed_WxBitmapButton1_XPM, "#FEFEFE", 8, 10, 29, 31, 1},
    {"zoom out: gradient's top", VLQimed_WxBitmapButton1_XPM, "#6EA1F9", 12, 12, 25, 12, 14},
    {"zoom out: gradient's bottom", VLQimed_WxBitmapButton1_XPM, "#045DAE", 12, 29, 25, 29, 14},
};

void PrintTo(const NamedColour& c, std::ostream* os)
{
    *os << c.part << " " << c.colour;
}

class NamedColourTable : public testing::TestWithParam<NamedColour>
{
};
} // namespace

// The palette text and the pixels are checked separately, so a colour that is listed but drawn
// elsewhere fails on the count. Pixels of the colour outside the box are not looked at.
TEST_P(NamedColourTable, AppearsExactlyWhereDrawn)
{
    const NamedColour& c = GetParam();
    int width = 0, height = 0, entries = 0, cpp = 0;
    ASSERT_EQ(sscanf(c.xpm[0], "%d %d %d %d", &width, &height, &entries, &cpp), 4);
    bool inPalette = false;
    for (const Entry& e : Entries(c.xpm, entries, cpp))
        inPalette = inPalette || e.colour == c.colour;
    EXPECT_TRUE(inPalette) << c.part << ": " << c.colour;

    const wxImage image(c.xpm);
    ASSERT_TRUE(image.IsOk());
    int count = 0;
    for (int y = c.y0; y <= c.y1; ++y)
        for (int x = c.x0; x <= c.x1; ++x)
            count += ColourAt(image, x, y) == c.colour;
    EXPECT_GE(count, c.atLeast) << c.part << ": " << c.colour;
}
INSTANTIATE_TEST_SUITE_P(BuiltIn, NamedColourTable, testing::ValuesIn(namedColours));

namespace
{
// A zoom tile: where it sits, its gradient's rows and ends, and the symbol
// cut out of it.
struct Tile
{
    const char* name;
    const char* const* xpm;
    int x0, y0, x1, y1;            // the tile, outline included
    int firstRow, lastRow, column; // the gradient, read down one column
    const char *top, *bottom;      // its first and last shades
    bool (*cut)(int x, int y);     // the symbol's transparent pixels
};

// An upright bar 3 wide and 14 high crossed by one 12 wide and 4 high. They share 12 pixels, so 42
// + 48 - 12 = 78 must be clear.
bool Plus(int x, int y)
{
    return (x >= 18 && x <= 20 && y >= 13 && y <= 26) || (x >= 14 && x <= 25 && y >= 18 && y <= 21);
}

bool Minus(int x, int y)
{
    return x >= 16 && x <= 22 && y >= 18 && y <= 21;
}

// The gradient's column must miss the symbol, or clear pixels would be read as shades: 10 lies
// left of the plus, which starts at 14, and 12 left of the minus, which starts at 16.
const Tile tiles[] = {
    {"zoom in", VLQimed_ZoomIn_XPM, 2, 4, 37, 37, 6, 35, 10, "#6EA1F9", "#025CAC", Plus},
    {"zoom out", VLQimed_WxBitmapButton1_XPM, 8, 10, 29, 31, 12, 29, 12, "#6EA1F9", "#045DAE",
     Minus},
};

void PrintTo(const Tile& t, std::ostream* os)
{
    *os << t.name;
}

class TileTable : public testing::TestWithParam<Tile>
{
};
} // namespace

TEST_P(TileTable, HasItsPlaceGradientAndCutOut)
{
    const Tile& t = GetParam();
    const wxImage image(t.xpm);
    ASSERT_TRUE(image.IsOk()) << t.name;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
        {
            const bool outside = x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1;
            const bool clear = IsClear(image, x, y);
            if (outside || t.cut(x, y))
            {
                EXPECT_TRUE(clear) << t.name << " at " << x << "," << y;
            }
            // The tile's edges are whole between its rounded corners.
            const bool edge = x == t.x0 || x == t.x1 || y == t.y0 || y == t.y1;
            // A corner is a 4 by 4 square. For the zoom in tile the upper left one covers columns
            // 2 to 5 and rows 4 to 7; edge pixels there may be clear or not.
            const bool corner = (x - t.x0 < 4 || t.x1 - x < 4) && (y - t.y0 < 4 || t.y1 - y < 4);
            if (edge && !corner)
            {
                EXPECT_FALSE(clear) << t.name << " at " << x << "," << y;
            }
        }

    // One shade per row, from the top colour to the bottom one, darkening.
    std::vector<std::string> shades;
    for (int y = t.firstRow; y <= t.lastRow; ++y)
        shades.push_back(ColourAt(image, t.column, y));
    EXPECT_EQ(shades.front(), t.top) << t.name;
    EXPECT_EQ(shades.back(), t.bottom) << t.name;
    // A set drops repeats, so equal sizes mean that no two rows of the column share a shade.
    EXPECT_EQ(std::set<std::string>(shades.begin(), shades.end()).size(), shades.size()) << t.name;
    for (int y = t.firstRow + 1; y <= t.lastRow; ++y)
        EXPECT_LT(image.GetBlue(t.column, y), image.GetBlue(t.column, y - 1))
            << t.name << " row " << y;
    // Above and below the gradient lies the outline.
    EXPECT_EQ(ColourAt(image, t.column, t.firstRow - 1), "#6C6C6C") << t.name;
    EXPECT_EQ(ColourAt(image, t.column, t.lastRow + 1), "#6C6C6C") << t.name;
}
INSTANTIATE_TEST_SUITE_P(BuiltIn, TileTable, testing::ValuesIn(tiles));

TEST(WindowIcon, IsHalfClearWithACheckerboardSky)
{
    const wxImage image(Self_VLQimed_XPM);
    ASSERT_TRUE(image.IsOk());
    int clear = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            clear += IsClear(image, x, y);
    // Whole-number division gives the bounds 409 and 614, so 410 to 613 clear pixels pass.
    EXPECT_GT(clear, 1024 * 4 / 10);
    EXPECT_LT(clear, 1024 * 6 / 10);
    for (int x = 0; x < 32; ++x)
    {
        EXPECT_TRUE(IsClear(image, x, 0)) << "first row, column " << x;
        EXPECT_TRUE(IsClear(image, x, 31)) << "last row, column " << x;
    }
    // The frame's inside: sky pixels on one colour of the board, see-through
    // ones on the other; only the sky has see-through pixels there.
    int sky = 0, holes = 0;
    for (int y = 10; y <= 21; ++y)
        for (int x = 8; x <= 21; ++x)
        {
            if (IsClear(image, x, y))
            {
                // The board's colour follows from the parity of x + y: 8,10 sums to 18 and may be
                // sky, 9,10 sums to 19 and may be a hole. Pixels of other colours, such as the
                // hills, are free of the rule.
                EXPECT_EQ((x + y) % 2, 1) << "hole at " << x << "," << y;
                ++holes;
            }
            else if (ColourAt(image, x, y) == "#4DC4FF")
            {
                EXPECT_EQ((x + y) % 2, 0) << "sky at " << x << "," << y;
                ++sky;
            }
        }
    EXPECT_GT(holes, 30);
    EXPECT_GT(sky, 0);
    // Outside the frame and the lobes there is nothing to see.
    struct Box
    {
        int x0, y0, x1, y1;
    };
    // The three lobes and the frame, in the same boxes as in namedColours; a lobe or frame that
    // moves has to be changed in both places.
    const Box drawn[] = {{0, 2, 11, 14}, {20, 2, 31, 14}, {8, 23, 23, 29}, {7, 9, 22, 22}};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            bool inside = false;
            for (const Box& b : drawn)
                inside = inside || (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1);
            // The pencil's end reaches a little past the right lobe's box.
            inside = inside || (x >= 22 && x <= 27 && y >= 7 && y <= 22);
            if (!inside)
            {
                EXPECT_TRUE(IsClear(image, x, y)) << "stray pixel at " << x << "," << y;
            }
        }
}
