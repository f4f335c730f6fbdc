// The header reader of the decoding helper: the size each format declares,
// read without decoding.

#include <gtest/gtest.h>

#include <wx/anidecod.h> // wxImageArray
#include <wx/imaggif.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/quantize.h>

#include <string>

#include "helper/PictureSize.h"
#include "test_support.h"

namespace
{
// Checks the sizes that PictureSize reads out of picture headers against values known beforehand.
// Small builders put headers together byte by byte from little- and big-endian numbers, and Probe
// hands the bytes to FromBytes with no file involved. One table runs through good, cut and
// contradictory headers, where a null format in the answer stands for a header that yields no
// size. Further tests write pictures with wxWidgets and compare the declared size with what its
// decoders return, or count the frames of a GIF it wrote. The built strings hold zero bytes, so
// literals with zeros in them carry an explicit length.
std::string Le16(unsigned v)
{
    // The braces make a string of exactly two characters, zeros included: 640 is 0x0280 and gives
    // 80 02, and 0 gives two zero bytes, not an empty string.
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string Be16(unsigned v)
{
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}
std::string Le32(std::uint32_t v)
{
    // Low half first: 70000 is 0x00011170 and gives 70 11 01 00.
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}
std::string Be32(std::uint32_t v)
{
    return Be16(v >> 16) + Be16(v & 0xFFFF);
}
std::string Zeros(size_t n)
{
    return std::string(n, '\0');
}

PictureSize::Declared Probe(const std::string& bytes)
{
    // The length goes along separately because the zero bytes in a header would end a C string
    // early.
    return PictureSize::FromBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
}

std::string Png(std::uint32_t w, std::uint32_t h)
{
    // The length 13 covers the two sides and the five bytes after them. The chunk's name starts at
    // byte 12 and the width at 16, which is what the table relies on when it spoils or cuts this
    // header. The checksum is simply zero, so these bytes suit a reader of the header, not a full
    // decoder.
    return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(w) + Be32(h) +
           std::string("\x08\x02\0\0\0", 5) + Be32(0);
}

std::string Gif(const char* version, unsigned screenW, unsigned screenH,
                std::initializer_list<std::pair<unsigned, unsigned>> frames)
{
    // 13 bytes of header and screen, then two colours of 3 bytes: the first frame starts at byte
    // 19.
    std::string g = std::string("GIF") + version + Le16(screenW) + Le16(screenH) + "\x80" +
                    Zeros(2) + Zeros(6); // two-colour global table
    // Each frame takes 23 bytes: 8 of graphic control, 1 separator, 8 of place and size, 6 of
    // minimal picture data. Cutting two frames at byte 48 leaves the first whole, as it ends at 19
    // + 23 = 42, and breaks off inside the second.
    for (const auto& f : frames)
        g += std::string("\x21\xF9\x04\0\x0A\0\0\0", 8) + "," + Le16(0) + Le16(0) + Le16(f.first) +
             Le16(f.second) + std::string("\0\x02\x02\x4C\x01\0", 6);
    return g + ";";
}

std::string Tiff(bool bigEndian, std::uint32_t w, std::uint32_t h, int widthType)
{
    auto u16 = [&](unsigned v) { return bigEndian ? Be16(v) : Le16(v); };
    auto u32 = [&](std::uint32_t v) { return bigEndian ? Be32(v) : Le32(v); };
    // A SHORT (type 3) fills the first two bytes of the four-byte value field in either byte
    // order. Big-endian 500 is therefore 01 F4 00 00, which u32 would not give.
    auto value = [&](std::uint32_t v, int type) { return type == 3 ? u16(v) + u16(0) : u32(v); };
    // The directory follows the 8-byte header. Its offset stands at bytes 4 to 7, where one case
    // writes 9999. Tag 254 comes first, so the width is not simply the first entry.
    return std::string(bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(3) + u16(254) + u16(4) +
           u32(1) + u32(0) + u16(256) + u16(widthType) + u32(1) + value(w, widthType) + u16(257) +
           u16(4) + u32(1) + u32(h) + u32(0);
}

std::string BigTiff(std::uint64_t w, std::uint64_t h)
{
    auto u64 = [](std::uint64_t v)
    { return Le32(std::uint32_t(v)) + Le32(std::uint32_t(v >> 32)); };
    // Offsets take 8 bytes here, so the header is 16 bytes long and the directory starts at 16.
    // Type 16 is a 64-bit number, which lets a case declare a width of 2^40; the answer must be
    // 0xFFFFFFFF, not its low half, 0.
    return "II" + Le16(43) + Le16(8) + Le16(0) + u64(16) + u64(2) + Le16(256) + Le16(16) + u64(1) +
           u64(w) + Le16(257) + Le16(16) + u64(1) + u64(h) + u64(0);
}

std::string Icon(int kind, std::initializer_list<std::string> images)
{
    std::string dir = Zeros(2) + Le16(kind) + Le16(unsigned(images.size()));
    std::string data;
    // Picture data starts after the 6-byte header and the 16-byte entries. With two images that is
    // 38, and a first DIB of 40 bytes puts the second image at 78.
    std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
    for (const std::string& image : images)
    {
        // The entry says 16 x 16 whatever the picture holds, so another size in the answer must
        // come from the picture's own header. The offset field of the first entry lies at byte 18;
        // when a case points it past the end, the entry's 16 x 16 is what remains.
        dir += std::string("\x10\x10\0\0", 4) + Le16(1) + Le16(32) +
               Le32(std::uint32_t(image.size())) + Le32(offset + std::uint32_t(data.size()));
        data += image;
    }
    return dir + data;
}

std::string Dib(std::int32_t w, std::int32_t h)
{
    // A negative height becomes two's complement, -200 being 0xFFFFFF38, and means rows stored
    // from the top down. In an icon the height also counts the mask, so 48 x 96 declares a 48 x 48
    // picture.
    return Le32(40) + Le32(std::uint32_t(w)) + Le32(std::uint32_t(h)) + Le16(1) + Le16(32) +
           Zeros(24);
}

class PictureSizeOfFiles : public ScratchFolderTest
{
};
} // namespace

TEST(PictureSize, ReadsTheSizeEachHeaderDeclares)
{
    const std::string jpegStart = "\xFF\xD8";
    // A segment's length counts its own two bytes: 2 + 4 + 10 = 16.
    const std::string app0 = "\xFF\xE0" + Be16(16) + "JFIF" + Zeros(10);
    // The width is at byte 12, the height at 14 and the depth at 16, which one case changes from
    // 24 to 7.
    const std::string tga =
        std::string("\0\0\x02", 3) + Zeros(9) + Le16(640) + Le16(3) + std::string("\x18\0", 2);
    // The corners are both part of the picture: 52512 - 10 + 1 = 52503 columns and 419 - 20 + 1 =
    // 400 rows. A left corner of 60000 would lie beyond the right one.
    const std::string pcx = std::string("\x0A\x05\x01\x08", 4) + Le16(10) + Le16(20) + Le16(52512) +
                            Le16(419) + Zeros(116);
    const struct
    {
        const char* what;
        std::string bytes;
        const char* format; // nullptr: left to the decoder
        std::uint32_t width, height, frames;
    } cases[] = {
        {"PNG", Png(37, 23), "PNG", 37, 23, 1},
        {"PNG over the bound", Png(20000, 20000), "PNG", 20000, 20000, 1},
        {"PNG widest", Png(0xFFFFFFFF, 1), "PNG", 0xFFFFFFFF, 1, 1},
        {"PNG cut in its header", Png(37, 23).substr(0, 20), nullptr, 0, 0, 0},
        {"PNG without IHDR first", Png(37, 23).replace(12, 4, "IDAT"), nullptr, 0, 0, 0},
        {"PNG of zero width", Png(0, 23), nullptr, 0, 0, 0},
        {"JPEG baseline",
         jpegStart + app0 + "\xFF\xC0" + Be16(17) + "\x08" + Be16(480) + Be16(641) + Zeros(12),
         "JPEG", 641, 480, 1},
        {"JPEG progressive after fill bytes",
         jpegStart + app0 + "\xFF\xFF\xFF\xC2" + Be16(11) + "\x08" + Be16(3) + Be16(65535) +
             Zeros(6),
         "JPEG", 65535, 3, 1},
        {"JPEG with a restart marker before the frame",
         jpegStart + "\xFF\xD0" + "\xFF\xC1" + Be16(11) + "\x08" + Be16(7) + Be16(9) + Zeros(6),
         "JPEG", 9, 7, 1},
        {"JPEG with a scan before any frame", jpegStart + "\xFF\xDA" + Be16(8) + Zeros(8), nullptr,
         0, 0, 0},
        {"JPEG with a height given later (DNL)",
         jpegStart + "\xFF\xC0" + Be16(11) + "\x08" + Be16(0) + Be16(9) + Zeros(6), nullptr, 0, 0,
         0},
        {"JPEG with a segment running past the end", jpegStart + "\xFF\xE1" + Be16(60000), nullptr,
         0, 0, 0},
        {"JPEG with a length below 2", jpegStart + "\xFF\xE1" + Be16(1) + Zeros(20), nullptr, 0, 0,
         0},
        {"JPEG, DHT is not a frame",
         jpegStart + "\xFF\xC4" + Be16(4) + Zeros(2) + "\xFF\xC0" + Be16(11) + "\x08" + Be16(5) +
             Be16(6) + Zeros(6),
         "JPEG", 6, 5, 1},
        {"BMP", "BM" + Zeros(12) + Dib(300, 200), "BMP", 300, 200, 1},
        {"BMP top-down", "BM" + Zeros(12) + Dib(300, -200), "BMP", 300, 200, 1},
        {"BMP of negative width", "BM" + Zeros(12) + Dib(-300, 200), nullptr, 0, 0, 0},
        {"BMP, OS/2 core header",
         "BM" + Zeros(12) + Le32(12) + Le16(65535) + Le16(5000) + Le16(1) + Le16(24), "BMP", 65535,
         5000, 1},
        {"PNM binary", "P6\n37 23\n255\n" + Zeros(37 * 23 * 3), "PNM", 37, 23, 1},
        {"PNM with comments", "P5\n# made by hand\n  # again\n 12\t34\n255\n", "PNM", 12, 34, 1},
        {"PNM plain bitmap", "P1 8 2\n", "PNM", 8, 2, 1},
        {"PNM with a number past 32 bits", "P6 99999999999999 2 255\n", "PNM", 0xFFFFFFFF, 2, 1},
        {"PNM without a height", "P6 12", nullptr, 0, 0, 0},
        {"PNM with letters for a size", "P6 wide high 255\n", nullptr, 0, 0, 0},
        {"PCX declaring 52503 columns", pcx, "PCX", 52503, 400, 1},
        {"PCX whose corners are swapped", std::string(pcx).replace(4, 2, Le16(60000)), nullptr, 0,
         0, 0},
        {"TGA", tga, "TGA", 640, 3, 1},
        {"TGA of an unusual depth", std::string(tga).replace(16, 1, "\x07"), nullptr, 0, 0, 0},
        {"TIFF little-endian, SHORT width", Tiff(false, 500, 70000, 3), "TIFF", 500, 70000, 1},
        {"TIFF big-endian, LONG width", Tiff(true, 100000, 3, 4), "TIFF", 100000, 3, 1},
        {"TIFF whose directory lies past the end", Tiff(false, 5, 5, 3).replace(4, 4, Le32(9999)),
         nullptr, 0, 0, 0},
        {"BigTIFF", BigTiff(70000, 80000), "TIFF", 70000, 80000, 1},
        {"BigTIFF past 32 bits", BigTiff(std::uint64_t(1) << 40, 2), "TIFF", 0xFFFFFFFF, 2, 1},
        {"GIF of three frames", Gif("89a", 40, 30, {{40, 30}, {10, 10}, {40, 30}}), "GIF", 40, 30,
         3},
        {"GIF whose first frame is larger than its screen", Gif("89a", 4, 3, {{50, 60}}), "GIF", 50,
         60, 1},
        {"GIF87a reads one frame", Gif("87a", 40, 30, {{40, 30}, {40, 30}}), "GIF", 40, 30, 1},
        {"GIF cut inside its frames", Gif("89a", 40, 30, {{40, 30}, {40, 30}}).substr(0, 48), "GIF",
         40, 30, 1},
        {"GIF without frames", Gif("89a", 40, 30, {}), nullptr, 0, 0, 0},
        {"ICO with an image as DIB", Icon(1, {Dib(48, 96)}), "ICO", 48, 48, 1},
        {"ICO whose largest image is a PNG past the bound",
         Icon(1, {Dib(16, 32), Png(20000, 20000)}), "ICO", 20000, 20000, 1},
        {"CUR with an entry past the end", Icon(2, {Dib(32, 64)}).replace(18, 4, Le32(99999)),
         "CUR", 16, 16, 1},
        {"animated cursor: left to the decoder", "RIFF" + Le32(4) + "ACON", nullptr, 0, 0, 0},
        {"XPM: left to the decoder", "/* XPM */\nstatic char* x[] = {\"4000 4000 1 1\"};", nullptr,
         0, 0, 0},
        {"nothing", "", nullptr, 0, 0, 0},
        {"one byte", "B", nullptr, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PictureSize::Declared d = Probe(c.bytes);
        if (!c.format)
        {
            // The zeros in such a row are fillers; the other fields are not compared.
            EXPECT_EQ(d.format, nullptr);
            continue;
        }
        ASSERT_NE(d.format, nullptr);
        EXPECT_STREQ(d.format, c.format);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.frames, c.frames);
    }
}

TEST(PictureSize, AGifsCanvasIsItsScreenGrownToTheFirstFrame)
{
    const PictureSize::Declared d = Probe(Gif("89a", 40, 30, {{50, 20}, {10, 10}}));
    // Each side is the larger of the screen's and the first frame's: 50 over 40 in width, 30 over
    // 20 in height.
    EXPECT_EQ(d.canvasPixels, 50u * 30u);
    EXPECT_EQ(d.frames, 2u);
}

TEST_F(PictureSizeOfFiles, TheDecodedSizeIsTheDeclaredOne)
{
    const struct
    {
        wxBitmapType type;
        const char* format;
        const char* extension;
        int maxSide; // icons stop at 256
    } formats[] = {
        {wxBITMAP_TYPE_PNG, "PNG", "png", 4000}, {wxBITMAP_TYPE_JPEG, "JPEG", "jpg", 4000},
        {wxBITMAP_TYPE_BMP, "BMP", "bmp", 4000}, {wxBITMAP_TYPE_TIFF, "TIFF", "tif", 4000},
        {wxBITMAP_TYPE_PNM, "PNM", "pnm", 4000}, {wxBITMAP_TYPE_PCX, "PCX", "pcx", 4000},
        {wxBITMAP_TYPE_TGA, "TGA", "tga", 4000}, {wxBITMAP_TYPE_ICO, "ICO", "ico", 256},
        {wxBITMAP_TYPE_CUR, "CUR", "cur", 256},  {wxBITMAP_TYPE_GIF, "GIF", "gif", 4000},
    };
    // 255 and 256 are the last side that fits in one byte and the first that does not. Icons skip
    // only 1001 x 7.
    const wxSize sizes[] = {{1, 1}, {37, 23}, {255, 3}, {3, 255}, {256, 256}, {1001, 7}};
    unsigned seed = 1;
    for (const auto& f : formats)
        for (const wxSize& size : sizes)
        {
            if (size.x > f.maxSide || size.y > f.maxSide)
                continue;
            SCOPED_TRACE(wxString::Format("%s %dx%d", f.format, size.x, size.y).ToStdString());
            wxImage photo = PhotoLike(size.x, size.y, seed++);
            if (f.type == wxBITMAP_TYPE_GIF)
            {
                wxImage reduced;
                wxPalette* palette = nullptr;
                // A GIF holds at most 256 colours, so the photo is reduced and given its palette
                // before saving. Quantize hands the palette over to the caller, who must delete
                // it; the image keeps its own reference.
                ASSERT_TRUE(wxQuantize::Quantize(photo, reduced, &palette, 256, nullptr,
                                                 wxQUANTIZE_FILL_DESTINATION_IMAGE));
                reduced.SetPalette(*palette);
                delete palette;
                photo = reduced;
            }
            const wxString path = In(wxString("picture.") + f.extension);
            ASSERT_TRUE(photo.SaveFile(path, f.type)) << log.Problems();
            wxImage decoded;
            // The library finds the format from the content, so its answer does not depend on the
            // type used for saving.
            ASSERT_TRUE(decoded.LoadFile(path, wxBITMAP_TYPE_ANY)) << log.Problems();
            const PictureSize::Declared d = PictureSize::FromFile(path.utf8_str());
            ASSERT_NE(d.format, nullptr);
            EXPECT_STREQ(d.format, f.format);
            EXPECT_EQ(int(d.width), decoded.GetWidth());
            EXPECT_EQ(int(d.height), decoded.GetHeight());
        }
}

TEST_F(PictureSizeOfFiles, AnAnimationsFramesAreCounted)
{
    wxImageArray frames;
    for (unsigned i = 0; i < 5; ++i)
    {
        wxImage reduced;
        wxPalette* palette = nullptr;
        ASSERT_TRUE(wxQuantize::Quantize(PhotoLike(33, 21, 40 + i), reduced, &palette, 256, nullptr,
                                         wxQUANTIZE_FILL_DESTINATION_IMAGE));
        reduced.SetPalette(*palette);
        delete palette;
        frames.Add(reduced);
    }
    wxMemoryOutputStream out;
    ASSERT_TRUE(wxGIFHandler().SaveAnimation(frames, &out, false, 70));
    std::string bytes(out.GetLength(), '\0');
    // CopyTo fills the memory it is given and does not grow the string, which is why it was made
    // at full length.
    out.CopyTo(&bytes[0], bytes.size());
    const PictureSize::Declared d = Probe(bytes);
    EXPECT_EQ(d.frames, 5u);
    // The frames share one canvas, so the pixels are those of one frame, 693, and not five times
    // that.
    EXPECT_EQ(d.canvasPixels, 33u * 21u);
}

// A path with no file and a folder both give the null format, the same answer as a header that
// cannot be read.
TEST_F(PictureSizeOfFiles, OnlyRegularFilesAreRead)
{
    EXPECT_EQ(PictureSize::FromFile(In("absent.png").utf8_str()).format, nullptr);
    EXPECT_EQ(PictureSize::FromFile(dir.utf8_str()).format, nullptr);
}
