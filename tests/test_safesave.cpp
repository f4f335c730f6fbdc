/*
 * Saves pictures with SaveImageSafely into a scratch folder and checks what is on disk afterwards:
 * the decoded picture, mode, owner, links and leftover names, as well as the messages in log, in
 * English and Italian. The helpers at the top decode WebP and AVIF with those libraries' own
 * decoders, measure how far two pictures differ and tell when a write has begun. Tests of races
 * either act from a second thread at that moment or from the callbacks in SaveRules, which the
 * save calls on its way. The last tests run the save on a thread with a seccomp filter, which
 * cannot be taken off again and so has to end with its thread.
 */
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <libheif/heif.h>
#include <memory>
#include <seccomp.h>
#include <sstream>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <sys/file.h>
#include <sys/ucontext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <webp/decode.h>

#include "encode/AvifWriter.h"
#include "encode/Flatten.h"
#include "encode/SafeSave.h"
#include "test_support.h"

namespace
{
// Red grows with x and green with y, so the picture has no two equal halves. It is worked out from
// the size alone: two calls with the same size give the same pixels, and the size is enough to
// tell one saved picture from another.
wxImage Gradient(int w, int h)
{
    wxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y, (x * 255) / w, (y * 255) / h, (x * y) % 256);
    return img;
}

// Only the files a save should leave: no half-written neighbours.
std::vector<wxString> FilesIn(const wxString& dir)
{
    wxArrayString found;
    // Hidden files are asked for because the temporaries start with a dot. Without wxDIR_DIRS the
    // search stays in this one folder and does not go down into subfolders.
    wxDir::GetAllFiles(dir, &found, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    std::vector<wxString> names;
    for (const wxString& f : found)
        names.push_back(wxFileName(f).GetFullName());
    // A folder is listed in no particular order; sorting lets the tests compare the whole list
    // with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// Adds nothing to the scratch folder fixture; it gives the suite its name and is the base of
// SharedFolderSave.
class SafeSave : public ScratchFolderTest
{
};

// Whether a picture is being written in dir by this process: a hidden
// temporary there, or an unnamed file of that folder held open.
bool WritingIn(const wxString& dir)
{
    wxArrayString found;
    wxDir::GetAllFiles(dir, &found, ".vlqimed-*", wxDIR_FILES | wxDIR_HIDDEN);
    if (!found.empty())
        return true;
    // Linux shows a file opened with O_TMPFILE as its folder, a "#" with the inode number and "
    // (deleted)", such as "/tmp/x/#1234 (deleted)", so the folder and "/#" are enough to know it.
    const std::string unnamed = std::string(dir.fn_str()) + "/#";
    wxArrayString fds;
    wxDir::GetAllFiles("/proc/self/fd", &fds, wxEmptyString, wxDIR_FILES);
    for (const wxString& fd : fds)
    {
        char target[4096];
        // readlink writes no closing zero, so the length it returns bounds the string. A
        // descriptor closed since the listing gives -1 and is passed over.
        const ssize_t n = ::readlink(fd.fn_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).compare(0, unnamed.size(), unnamed) == 0)
            return true;
    }
    return false;
}

// What libwebp's and libheif's own decoders make of a file: the picture,
// with alpha where the file has it, and the file's colour and metadata.
struct WebFile
{
    // Stays invalid when the decoder refuses the file, which is how the tests notice it.
    wxImage picture;
    // The -1 stands until the file has been decoded, so a failed decode cannot pass for a file
    // with no metadata.
    int metadataBlocks = -1;      // EXIF, XMP or ICC chunks or items
    bool declaresSrgb = false;    // AVIF: nclx of BT.709 primaries, sRGB curve, full range
    bool declaresNoColour = true; // WebP: no profile at all means sRGB
};

// Copies packed pixels of 3 or 4 bytes into a wxImage, which keeps colour and alpha in separate
// arrays. Rows start stride bytes apart, which may be more than the pixels need: 301 RGB pixels
// take 903 bytes, yet the next row may start later.
wxImage FromInterleaved(const uint8_t* pixels, int stride, int w, int h, bool alpha)
{
    // The false skips clearing the pixels, since the loop below sets each of them.
    wxImage image(w, h, false);
    if (alpha)
        image.InitAlpha();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* p = pixels + size_t(y) * stride + x * (alpha ? 4 : 3);
            image.SetRGB(x, y, p[0], p[1], p[2]);
            if (alpha)
                image.SetAlpha(x, y, p[3]);
        }
    return image;
}

// Reads the picture and then walks the file's chunks by itself to count metadata. On bytes libwebp
// refuses it returns the WebFile with its defaults: an invalid picture and -1 blocks.
WebFile DecodeWebp(const std::string& bytes)
{
    WebFile file;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
        return file;
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(data, bytes.size(), &w, &h);
    if (!rgba)
        return file;
    file.picture = FromInterleaved(rgba, w * 4, w, h, true);
    WebPFree(rgba);
    // WebPDecodeRGBA gives opaque files an alpha of 255 throughout. Dropping it makes HasAlpha say
    // what the file holds and not what the decoder was asked for.
    if (!features.has_alpha)
        file.picture.ClearAlpha();
    // The chunks after "RIFF" size "WEBP": four letters and a size each.
    file.metadataBlocks = 0;
    // The first chunk starts at byte 12, after three fields of four bytes. The condition makes
    // sure the eight bytes of a chunk's header are there before they are read.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string type = bytes.substr(at, 4);
        if (type == "EXIF" || type == "XMP " || type == "ICCP")
            ++file.metadataBlocks;
        // Once a profile was seen this stays false, whatever chunks follow.
        file.declaresNoColour = file.declaresNoColour && type != "ICCP";
        // The size is stored with its lowest byte first. The casts to uint8_t keep bytes above 127
        // from turning negative, and the last one is widened to unsigned before the shift by 24 so
        // that it cannot reach the sign bit of an int.
        const uint32_t size = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 |
                              uint8_t(bytes[at + 6]) << 16 | uint32_t(uint8_t(bytes[at + 7])) << 24;
        // Chunks are padded to an even length, and the padding is not part of their size: a chunk
        // of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return file;
}

// The context reads from bytes without copying them, so bytes has to outlive it; it does, as both
// end with this call at the latest. A file libheif refuses comes back with an invalid picture.
WebFile DecodeAvif(const std::string& bytes)
{
    WebFile file;
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return file;
    // Declared after the context and therefore released before it.
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> owned(
        handle, heif_image_handle_release);
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image* decoded = nullptr;
    // Asks for packed RGB, with alpha only if the file has some, so the result has an alpha
    // channel exactly when the file does.
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return file;
    int stride = 0;
    // Points into decoded, so the pixels have to be copied out before that image is released
    // below.
    const uint8_t* pixels =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    file.picture = FromInterleaved(pixels, stride, heif_image_get_primary_width(decoded),
                                   heif_image_get_primary_height(decoded), alpha);
    heif_image_release(decoded);

    // The null filter counts metadata of all types. An ICC profile is not among these blocks and
    // is added separately.
    file.metadataBlocks = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (heif_image_handle_get_raw_color_profile_size(handle) > 0)
        ++file.metadataBlocks;
    heif_color_profile_nclx* nclx = nullptr;
    // Reading the colour description fails when the file has none, and declaresSrgb then keeps its
    // false. On success libheif allocates the structure and the caller has to free it.
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok)
    {
        file.declaresSrgb =
            nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 &&
            nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 &&
            nclx->full_range_flag;
        heif_nclx_color_profile_free(nclx);
    }
    // This field is meant for WebP, where no profile means sRGB; an AVIF is judged by declaresSrgb
    // instead.
    file.declaresNoColour = false;
    return file;
}

// The mean difference per channel of two pictures of one size, each laid on
// white first (what hides under transparent pixels is no part of the look),
// and of their alpha.
struct Difference
{
    double colour, alpha;
};
// Both pictures must have the same size, because the second is read with the pixel count of the
// first. The results lie between 0 and 255: in a picture of 2 pixels, one channel off by 6 gives 6
// / 6 = 1.
Difference MeanDifference(const wxImage& a, const wxImage& b)
{
    const wxImage flatA = OnWhite(a), flatB = OnWhite(b);
    const size_t pixels = size_t(a.GetWidth()) * a.GetHeight();
    double colour = 0, alpha = 0;
    for (size_t i = 0; i < pixels * 3; ++i)
        colour += std::abs(flatA.GetData()[i] - flatB.GetData()[i]);
    // A picture without alpha counts as 255 throughout, so it equals one whose alpha is fully
    // opaque; whether alpha is there at all has to be checked with HasAlpha.
    for (size_t i = 0; i < pixels; ++i)
        alpha += std::abs((a.HasAlpha() ? a.GetAlpha()[i] : 255) -
                          (b.HasAlpha() ? b.GetAlpha()[i] : 255));
    return {colour / double(pixels * 3), alpha / double(pixels)};
}

// Encodes into memory only, to give the lossless size that the web formats have to beat.
size_t PngSize(const wxImage& image)
{
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    return size_t(out.GetLength());
}

// The web formats the window encodes itself, and the decoders that check
// them.
const struct WebFormat
{
    const char* extension;
    // The function also tells the formats apart: a test compares this pointer with DecodeWebp to
    // choose its colour check.
    WebFile (*decode)(const std::string&);
} webFormats[] = {{"webp", DecodeWebp}, {"avif", DecodeAvif}};

// The transparency a picture may come with.
enum class Clear
{
    None,
    Alpha,
    Mask,
    AlphaAndMask
};

// Makes a photo with the wanted transparency. The masked block starts a third across and a quarter
// down: at 301 x 203 it covers x from 100 to 199 and y from 50 to 150, and so the centre of the
// picture.
wxImage PhotoWith(Clear clear, int w, int h, unsigned seed)
{
    wxImage photo = PhotoLike(w, h, seed, clear == Clear::Alpha || clear == Clear::AlphaAndMask);
    if (clear == Clear::Mask || clear == Clear::AlphaAndMask)
    {
        // A block in the mask's colour, which no other pixel has.
        photo.SetRGB(wxRect(w / 3, h / 4, w / 3, h / 2), 255, 0, 255);
        photo.SetMaskColour(255, 0, 255);
    }
    return photo;
}

// A size limit on the files this process writes, for as long as it lives:
// writes past it fail as on a full disk.
class FileSizeLimit
{
public:
    // The limit holds for the whole process and all its threads, so it should enclose just the
    // save under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Going past the limit raises SIGXFSZ, whose default action ends the process. When it is
        // ignored, write fails with EFBIG instead and the save gets an error it can report.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        // Only the soft limit is lowered. The hard one stays, so that an ordinary user can raise
        // the soft limit again in the destructor.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit goes up first and the handler comes back after it, so at no point does a low limit
    // meet the fatal default action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old;
    void (*m_handler)(int);
};
} // namespace

// The extension is read from the last part of the path, in any case: "/x.y/a.bmp" is a bitmap,
// while "/x.png/name" has no extension. "a.ani" has a type here although saving it is refused, so
// a valid type alone does not mean that the format can be written.
TEST(SaveType, OnlyTheOneExtensionOfEachFormatCounts)
{
    struct
    {
        const char* path;
        wxBitmapType type;
    } cases[] = {
        {"a.jpg", wxBITMAP_TYPE_JPEG},
        {"A.JPG", wxBITMAP_TYPE_JPEG},
        {"a.PnG", wxBITMAP_TYPE_PNG},
        {"/x.y/a.bmp", wxBITMAP_TYPE_BMP},
        {"a.tif", wxBITMAP_TYPE_TIFF},
        {"a.gif", wxBITMAP_TYPE_GIF},
        {"a.pnm", wxBITMAP_TYPE_PNM},
        {"a.pcx", wxBITMAP_TYPE_PCX},
        {"a.ico", wxBITMAP_TYPE_ICO},
        {"a.cur", wxBITMAP_TYPE_CUR},
        {"a.ani", wxBITMAP_TYPE_ANI},
        {"a.tga", wxBITMAP_TYPE_TGA},
        {"a.xpm", wxBITMAP_TYPE_XPM},
        {"a.jpeg", wxBITMAP_TYPE_INVALID},
        {"a.tiff", wxBITMAP_TYPE_INVALID},
        {"a.giff", wxBITMAP_TYPE_INVALID},
        {"noextension", wxBITMAP_TYPE_INVALID},
        {"/x.png/name", wxBITMAP_TYPE_INVALID},
        {"trailing.", wxBITMAP_TYPE_INVALID},
        {"a.webp", webpSaveType},
        {"a.AVIF", avifSaveType},
        {"a.heic", wxBITMAP_TYPE_INVALID},
        {"a.heif", wxBITMAP_TYPE_INVALID},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveTypeForPath(c.path), c.type) << c.path;
}

// The filter index counts the pairs from 0. An extension that is already there stays, even one
// that cannot be saved, such as "photo.heic"; the dot in "/p.d/plain" belongs to the folder and
// does not count. An index past the last filter, like 7 among five, and an empty name change
// nothing.
TEST(SaveType, ANameWithoutExtensionTakesTheSelectedFiltersOne)
{
    // Pairs of a description and a pattern, the form wxFileDialog takes; the extension comes from
    // the pattern.
    const wxString filters = "JPEG (*.jpg)|*.jpg|PNG (*.png)|*.png|Bitmap (*.bmp)|*.bmp|"
                             "WebP (*.webp)|*.webp|AVIF (*.avif)|*.avif";
    struct
    {
        const char* typed;
        int filter;
        const char* saved;
    } cases[] = {
        {"/p/plain", 0, "/p/plain.jpg"},       {"/p/plain", 1, "/p/plain.png"},
        {"/p/plain", 2, "/p/plain.bmp"},       {"/p/photo.png", 0, "/p/photo.png"},
        {"/p/photo.jpeg", 1, "/p/photo.jpeg"}, {"/p.d/plain", 1, "/p.d/plain.png"},
        {"/p/plain", 7, "/p/plain"},           {"", 1, ""},
        {"/p/plain", 3, "/p/plain.webp"},      {"/p/plain", 4, "/p/plain.avif"},
        {"/p/photo.heic", 4, "/p/photo.heic"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithFilterExtension(c.typed, filters, c.filter), c.saved)
            << c.typed << " with filter " << c.filter;
    EXPECT_EQ(WithFilterExtension("/p/x", "All (*.*)|*.*", 0), "/p/x") << "no single extension";
}

TEST_F(SafeSave, WritesEachFormatThatDecodesBackToTheImage)
{
    const wxImage image = Gradient(24, 16);
    const char* names[] = {"out.jpg", "out.PNG", "out.bmp", "out.tif", "out.gif", "out.pnm",
                           "out.pcx", "out.ico", "out.cur", "out.tga", "out.xpm"};
    for (const char* name : names)
    {
        const wxString path = In(name);
        ASSERT_TRUE(SaveImageSafely(image, path)) << name << ": " << log.Problems();
        wxImage back;
        // With wxBITMAP_TYPE_ANY wxWidgets finds the format from the content, so the type compared
        // below is the one written and not the one the name promises.
        ASSERT_TRUE(back.LoadFile(path, wxBITMAP_TYPE_ANY)) << name;
        EXPECT_EQ(back.GetSize(), image.GetSize()) << name;
        EXPECT_EQ(back.GetType(), SaveTypeForPath(path)) << name;
    }
    EXPECT_TRUE(log.Empty()) << log.Problems();
    EXPECT_EQ(FilesIn(dir).size(), std::size(names)) << "no temporary files left behind";
}

TEST_F(SafeSave, JpegUsesTheImagesQualityOption)
{
    wxImage image = Gradient(64, 48);
    image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    ASSERT_TRUE(SaveImageSafely(image, In("q.jpg")));

    const std::string written = ReadAll(In("q.jpg"));
    // The save must give the same bytes as encoding directly at 90. The comparison with 75 shows
    // that another quality gives other bytes, so the first check can tell whether the option was
    // used.
    EXPECT_EQ(written, EncodeJpeg(image, 90));
    EXPECT_NE(written, EncodeJpeg(image, 75));
}

TEST_F(SafeSave, RefusedExtensionsWriteNothingAndSaySo)
{
    const wxImage image = Gradient(8, 8);
    // A file named "heic" has no extension at all.
    const char* names[] = {"a.jpeg", "a.tiff", "a.giff", "noextension", "heic"};
    for (const char* name : names)
    {
        // Cleared for each name, so that a message from an earlier round cannot satisfy this one.
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(image, In(name))) << name;
        EXPECT_TRUE(log.Mentions("selects no image format")) << name << ": " << log.Problems();
        EXPECT_TRUE(log.Mentions("non corrisponde a nessun formato")) << name;
        EXPECT_TRUE(log.Mentions(In(name))) << "the message names the path";
    }
    // Formats the program reads but does not write say so, by name: HEIC
    // and HEIF are no web formats.
    const struct
    {
        const char* name;
        const char* format;
    } readOnly[] = {
        {"a.ani", "animated cursor"}, {"a.heic", "the HEIC format"}, {"b.HEIF", "the HEIF format"}};
    for (const auto& r : readOnly)
    {
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(image, In(r.name))) << r.name;
        EXPECT_TRUE(log.Mentions("format can be read but not written"))
            << r.name << ": " << log.Problems();
        EXPECT_TRUE(log.Mentions(r.format)) << r.name << ": " << log.Problems();
        EXPECT_TRUE(log.Mentions("si può leggere ma non scrivere")) << r.name;
        EXPECT_TRUE(log.Mentions(In(r.name))) << "the message names the path";
        EXPECT_FALSE(log.Mentions("selects no image format")) << r.name;
    }
    // Holds for both groups of names: the refusals leave neither an empty file nor a temporary.
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(SafeSave, FailedWriteLeavesTheExistingFileIntact)
{
    const wxString path = In("keep.ico");
    // A first save that fits the format gives a real icon to lose; its bytes are the measure for
    // the failed one.
    ASSERT_TRUE(SaveImageSafely(Gradient(16, 16), path));
    const std::string before = ReadAll(path);

    // Icons stop at 256 pixels: the encoder fails after the write began.
    log.Clear();
    EXPECT_FALSE(SaveImageSafely(Gradient(300, 300), path));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(log.Mentions("unchanged")) << log.Problems();
    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{"keep.ico"});
}

TEST_F(SafeSave, WebFormatsDecodeBackLookingTheSameSmallerThanPngAndWithoutCameraData)
{
    const Clear clears[] = {Clear::None, Clear::Alpha, Clear::Mask, Clear::AlphaAndMask};
    // Counted up before each use, so the eight combinations get eight different photos and a file
    // left by an earlier round would not match.
    unsigned seed = 40;
    for (const WebFormat& format : webFormats)
        for (Clear clear : clears)
        {
            SCOPED_TRACE(testing::Message() << format.extension << ", transparency " << int(clear));
            const wxImage photo = PhotoWith(clear, 301, 203, ++seed);
            const wxString path = In(wxString("photo.") + format.extension);
            ASSERT_TRUE(SaveImageSafely(photo, path)) << log.Problems();

            const std::string bytes = ReadAll(path);
            const WebFile file = format.decode(bytes);
            ASSERT_TRUE(file.picture.IsOk()) << "the library's own decoder reads it";
            ASSERT_EQ(file.picture.GetSize(), photo.GetSize());
            EXPECT_EQ(file.picture.HasAlpha(), clear != Clear::None) << "transparency kept";
            // A mask is kept as alpha: its pixels fully transparent, whatever
            // alpha they had.
            wxImage expected = photo.Copy();
            // InitAlpha turns a mask into alpha, with masked pixels at 0 and the others at 255,
            // and then drops the mask.
            if (clear == Clear::Mask)
                expected.InitAlpha();
            // InitAlpha refuses a picture that has alpha already, so here the masked pixels are
            // found by their colour and set to 0 by hand, while the others keep the alpha they
            // had.
            if (clear == Clear::AlphaAndMask)
            {
                for (int y = 0; y < 203; ++y)
                    for (int x = 0; x < 301; ++x)
                        if (photo.GetRed(x, y) == 255 && photo.GetGreen(x, y) == 0 &&
                            photo.GetBlue(x, y) == 255)
                            expected.SetAlpha(x, y, 0);
                // The mask has done its work in the loop; left on, the expected picture would
                // carry its transparency twice.
                expected.SetMask(false);
            }
            // Most of what a lossy encoder drops is the sensor noise (up to 8
            // either way, 4 on average); a shifted, swapped or mirrored
            // picture differs by several times that.
            const Difference d = MeanDifference(expected, file.picture);
            EXPECT_LT(d.colour, 6.0);
            EXPECT_LT(d.alpha, 3.0);
            if (clear == Clear::Mask || clear == Clear::AlphaAndMask)
            {
                // The centre is pixel (150, 101), inside the masked block. The bound is 16 and not
                // 0 because a lossy encoder may not bring back alpha exactly.
                EXPECT_LT(file.picture.GetAlpha(301 / 2, 203 / 2), 16) << "the masked block";
            }
            EXPECT_LT(bytes.size(), PngSize(photo));
            EXPECT_EQ(file.metadataBlocks, 0) << "no camera data, no profile";
            // The two formats say sRGB in opposite ways: the WebP must carry no profile, the AVIF
            // must state its colours.
            EXPECT_TRUE(format.decode == DecodeWebp ? file.declaresNoColour : file.declaresSrgb);
        }
    EXPECT_TRUE(log.Empty()) << log.Problems();
    // One file for each format, since the four kinds of transparency are saved over the same name.
    EXPECT_EQ(FilesIn(dir).size(), std::size(webFormats)) << "no temporary files left behind";
}

TEST_F(SafeSave, AWebFormatThatFailsMidWriteLeavesTheExistingFileIntact)
{
    for (const WebFormat& format : webFormats)
    {
        SCOPED_TRACE(format.extension);
        const wxString path = In(wxString("keep.") + format.extension);
        ASSERT_TRUE(SaveImageSafely(PhotoWith(Clear::None, 33, 21, 7), path)) << log.Problems();
        const std::string before = ReadAll(path);

        log.Clear();
        {
            // Half the size of a 33 x 21 picture's file, while the one saved here has 301 x 203
            // pixels and alpha, so its write runs into the limit. The braces lift the limit before
            // the next format is saved.
            FileSizeLimit limit(before.size() / 2);
            EXPECT_FALSE(SaveImageSafely(PhotoWith(Clear::Alpha, 301, 203, 8), path));
        }
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_TRUE(log.Mentions("encoder failed")) << log.Problems();
        EXPECT_TRUE(log.Mentions("unchanged")) << log.Problems();
        EXPECT_EQ(FilesIn(dir), std::vector<wxString>{wxFileName(path).GetFullName()});
        // Removed so that the list of files in the next round holds just that format's own file.
        wxRemoveFile(path);
    }
}

// Parameters the AV1 encoder takes one by one but refuses together when it
// starts (its least quantizer above its greatest), for as long as the object
// lives.
class ImpossibleAvifEncoder
{
public:
    // The accessor hands out one list shared by the process, so the parameters reach each AVIF
    // save made while this object lives, on whatever thread.
    ImpossibleAvifEncoder() { AvifExtraEncoderParameters() = {{"min-q", "63"}, {"max-q", "0"}}; }
    // Empties the whole list and not just these two entries, so two such objects must not overlap:
    // the first to end would take the other's parameters away.
    ~ImpossibleAvifEncoder() { AvifExtraEncoderParameters().clear(); }
};

TEST_F(SafeSave, AnAvifEncoderThatFailsSaysWhyAndLeavesTheExistingFileIntact)
{
    const wxString path = In("keep.avif");
    ASSERT_TRUE(SaveImageSafely(PhotoWith(Clear::None, 33, 21, 9), path)) << log.Problems();
    const std::string before = ReadAll(path);

    // Tried with and without alpha, so that the reason is reported for both kinds of picture.
    for (Clear clear : {Clear::None, Clear::Alpha})
    {
        SCOPED_TRACE(int(clear));
        log.Clear();
        {
            ImpossibleAvifEncoder impossible;
            EXPECT_FALSE(SaveImageSafely(PhotoWith(clear, 51, 37, 10), path));
        }
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_TRUE(log.Mentions("the AVIF encoder failed (")) << log.Problems();
        EXPECT_TRUE(log.Mentions("il codificatore AVIF non è riuscito (")) << log.Problems();
        // What libheif says of the refusal, not an empty or garbled
        // reason.
        EXPECT_TRUE(log.Mentions("Failed to initialize encoder")) << log.Problems();
        EXPECT_TRUE(log.Mentions("unchanged")) << log.Problems();
        EXPECT_EQ(FilesIn(dir), std::vector<wxString>{"keep.avif"});
    }

    // The same writer saves again once the encoder can start.
    log.Clear();
    // This would fail if the impossible parameters outlived their block or the failed encoder left
    // something behind that spoils the next save.
    EXPECT_TRUE(SaveImageSafely(PhotoWith(Clear::None, 51, 37, 10), path)) << log.Problems();
    EXPECT_NE(ReadAll(path), before);
}

// Each picture is a single pixel past the limit on one side, 16384 or 32769, and 2 or 3 pixels on
// the other. That keeps it small and shows that width and height are checked separately.
TEST_F(SafeSave, APictureAWebFormatCannotHoldIsRefusedWithItsLimit)
{
    // WebP's bitstream stops at 16383; libheif reads no AVIF side past 32768,
    // so the window could not open what it saved.
    const struct
    {
        const char* name;
        int width, height;
        const char* english;
        const char* italian;
    } cases[] = {
        {"wide.webp", 16384, 2, "the WebP format holds at most 16383 pixels on a side",
         "il formato WebP ammette al massimo 16383 pixel per lato"},
        {"tall.webp", 3, 16384, "at most 16383 pixels on a side", "al massimo 16383 pixel"},
        {"wide.avif", 32769, 2, "the AVIF format holds at most 32768 pixels on a side",
         "il formato AVIF ammette al massimo 32768 pixel per lato"},
        {"tall.avif", 3, 32769, "at most 32768 pixels on a side", "al massimo 32768 pixel"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(Gradient(c.width, c.height), In(c.name)));
        EXPECT_TRUE(log.Mentions(c.english)) << log.Problems();
        EXPECT_TRUE(log.Mentions(c.italian)) << log.Problems();
        EXPECT_FALSE(log.Mentions("encoder failed")) << "refused before encoding";
    }
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(SafeSave, UnwritableFolderIsReported)
{
    // Even root cannot create files in /proc.
    EXPECT_FALSE(SaveImageSafely(Gradient(8, 8), "/proc/vlqimed-test.png"));
    // The message speaks of the folder because that is where creating a file fails, before there
    // is anything to say about the picture.
    EXPECT_TRUE(log.Mentions("Cannot write in the folder")) << log.Problems();
    EXPECT_FALSE(wxFileExists("/proc/vlqimed-test.png"));
}

TEST_F(SafeSave, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask)
{
    // Set-id and sticky bits are dropped: a picture is no program.
    const struct
    {
        // The mode after a save is the old one without its top three bits: 06755 becomes 0755. A
        // mode such as 0604 shows that it is copied from the file, since a umask of 022 would have
        // given 0644.
        mode_t before, after;
    } cases[] = {{0640, 0640}, {0604, 0604}, {06755, 0755}, {07755, 0755}, {04711, 0711}};
    struct stat st;
    for (const auto& c : cases)
    {
        const wxString existing = In("existing.png");
        // The stream is a temporary, closed at the end of the statement, so the text is on file
        // before the mode is set. The order matters, since writing to a file can clear its set-id
        // bits.
        std::ofstream(existing.ToStdString()) << "old";
        ASSERT_EQ(::chmod(existing.fn_str(), c.before), 0);
        ASSERT_EQ(::stat(existing.fn_str(), &st), 0);
        // The owner may always set the set-user-id bit: the case is real.
        ASSERT_EQ(st.st_mode & 04777, c.before & 04777) << std::oct << c.before;
        ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), existing));
        ASSERT_EQ(::stat(existing.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
        EXPECT_NE(ReadAll(existing), "old");
    }

    // umask sets the mask of the whole process and returns the old one, which is put back after
    // the save. A new file then gets 0666 without 022, which is 0644.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), In("new.png")));
    ::umask(old);
    ASSERT_EQ(::stat(In("new.png").fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SafeSave, SavingThroughALinkUpdatesTheLinkedFile)
{
    ASSERT_TRUE(wxFileName::Mkdir(In("real"), 0700));
    // The target lies in another folder than the link, so the save has to go by where the link
    // leads and not by where it lies.
    const wxString target = In("real/picture.png");
    std::ofstream(target.ToStdString()) << "old";
    ASSERT_EQ(::symlink(target.fn_str(), In("link.png").fn_str()), 0);

    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), In("link.png")));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and see a regular file either way.
    ASSERT_EQ(::lstat(In("link.png").fn_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
    wxImage back;
    // The text "old" is no PNG, so loading works only if the target itself was replaced.
    EXPECT_TRUE(back.LoadFile(target, wxBITMAP_TYPE_PNG));
}

TEST_F(SafeSave, NewFilesFollowWhicheverUmaskIsSet)
{
    const struct
    {
        mode_t umask;
        // Each mode is 0666 without the bits of the umask: 027 takes away group write and all
        // access for others, which leaves 0640.
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}, {0, 0666}};
    for (const auto& c : cases)
    {
        const wxString path = In(wxString::Format("new-%03o.png", unsigned(c.umask)));
        const mode_t old = ::umask(c.umask);
        const bool saved = SaveImageSafely(Gradient(9, 7), path);
        // Puts the old mask back and at the same time returns the one in force after the save,
        // which must still be the mask set above. The checks come after it, so a failing one does
        // not leave the test's mask behind.
        const mode_t during = ::umask(old);
        ASSERT_TRUE(saved) << log.Problems();
        EXPECT_EQ(during, c.umask) << "the save leaves the umask as it was";
        struct stat st;
        ASSERT_EQ(::stat(path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
    }
}

TEST_F(SafeSave, ANameAtTheLengthLimitIsSavedAndReplaced)
{
    // 255 bytes, the longest name the file system takes.
    const wxString name = wxString('n', 251) + ".png";
    const wxString path = In(name);
    ASSERT_TRUE(SaveImageSafely(Gradient(11, 5), path)) << log.Problems();
    // The second save takes the way of replacing a file, and its size of 13 x 3 tells it from the
    // first at 11 x 5.
    ASSERT_TRUE(SaveImageSafely(Gradient(13, 3), path)) << log.Problems();
    wxImage back;
    ASSERT_TRUE(back.LoadFile(path, wxBITMAP_TYPE_PNG));
    EXPECT_EQ(back.GetSize(), wxSize(13, 3));
    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{name}) << "no temporary files left behind";
}

TEST_F(SafeSave, ADanglingLinkGetsTheFileItPointsTo)
{
    ASSERT_TRUE(wxFileName::Mkdir(In("real"), 0700));
    const struct
    {
        const char* link;
        // Null stands for an absolute target, which is known only once the scratch folder exists
        // and is built in the loop.
        const char* pointsTo; // relative to the link's folder, or absolute
        const char* created;
    } cases[] = {
        {"relative.png", "real/relative-target.png", "real/relative-target.png"},
        {"absolute.png", nullptr, "real/absolute-target.png"},
        {"chain.png", "chain-middle.png", "real/chain-target.png"},
    };
    // The middle link is made once, before the loop: chain.png leads to chain-middle.png, and that
    // one to a file in "real" that does not exist yet. The save has to follow both.
    ASSERT_EQ(::symlink("real/chain-target.png", In("chain-middle.png").fn_str()), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.link);
        const wxString pointsTo = c.pointsTo ? wxString(c.pointsTo) : In(c.created);
        ASSERT_EQ(::symlink(pointsTo.fn_str(), In(c.link).fn_str()), 0);
        ASSERT_TRUE(SaveImageSafely(Gradient(10, 6), In(c.link))) << log.Problems();
        struct stat st;
        ASSERT_EQ(::lstat(In(c.link).fn_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
        wxImage back;
        // Loaded from the place the link leads to, so a picture put anywhere else would be missed
        // here.
        EXPECT_TRUE(back.LoadFile(In(c.created), wxBITMAP_TYPE_PNG));
        EXPECT_EQ(back.GetSize(), wxSize(10, 6));
    }
}

TEST_F(SafeSave, AReplacedFileKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const wxString path = In("theirs.png");
    std::ofstream(path.ToStdString()) << "old";
    // A file made by root belongs to root, so another owner and group on the result can come only
    // from the file that was replaced.
    ASSERT_EQ(::chown(path.fn_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.fn_str(), 0664), 0);
    ASSERT_TRUE(SaveImageSafely(Gradient(8, 8), path)) << log.Problems();
    struct stat st;
    ASSERT_EQ(::stat(path.fn_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_NE(ReadAll(path), "old");
}

// With ExistingFile::Keep a name that is taken makes the save fail and say so, while a free name
// is saved as usual; the pair shows that the rule turns on the file and not on the folder.
TEST_F(SafeSave, KeepingAnExistingFileLeavesItAndWritesANewOne)
{
    const wxString there = In("there.png"), fresh = In("fresh.png");
    std::ofstream(there.ToStdString()) << "someone's own";
    EXPECT_FALSE(SaveImageSafely(Gradient(20, 10), there, ExistingFile::Keep));
    EXPECT_EQ(ReadAll(there), "someone's own");
    EXPECT_TRUE(log.Mentions("\"" + there + "\" exists already and was kept")) << log.Problems();
    EXPECT_TRUE(log.Mentions("esiste già")) << log.Problems();
    log.Clear();
    EXPECT_TRUE(SaveImageSafely(Gradient(20, 10), fresh, ExistingFile::Keep)) << log.Problems();
    EXPECT_EQ(wxImage(fresh).GetSize(), wxSize(20, 10));
    EXPECT_EQ(FilesIn(dir), (std::vector<wxString>{"fresh.png", "there.png"}));
}

TEST_F(SafeSave, KeepingAFileThatAppearsDuringTheWriteLeavesThatFile)
{
    // An AVIF of this size takes the encoder a good while: long enough for
    // another program to create the same name once the write has begun.
    const wxString path = In("race.avif");
    std::atomic<bool> created{false};
    std::thread other(
        [&]
        {
            // The deadline bounds the wait: if no write is ever seen, the thread still ends and
            // join returns, and the check of created reports it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < giveUp)
            {
                if (WritingIn(dir))
                {
                    // O_EXCL makes the open fail if the name exists already, so created becomes
                    // true only if this file came before the save's own.
                    const int fd = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    if (fd >= 0)
                    {
                        created = ::write(fd, "theirs", 6) == 6;
                        ::close(fd);
                    }
                    return;
                }
                ::usleep(500);
            }
        });
    const bool saved = SaveImageSafely(PhotoLike(1600, 1200, 17), path, ExistingFile::Keep);
    other.join();
    ASSERT_TRUE(created) << "the other file was not made while the picture was written";
    // A look at the name at the start of the save would have found it free. The save must decide
    // when it places the file, in a step that fails if something is there.
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(path), "theirs");
    EXPECT_TRUE(log.Mentions("exists already and was kept")) << log.Problems();
    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{"race.avif"}) << "no temporary file left";
}

TEST_F(SafeSave, AFullDiskIsToldOnceWithItsReason)
{
    // Past the limit every buffer's write fails: the user hears of it once.
    const wxString path = In("full.png");
    log.Clear();
    {
        // The 800 x 600 photo needs far more than 4096 bytes, so the write fails after it has
        // begun and goes on failing for each later buffer.
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(SaveImageSafely(PhotoLike(800, 600, 18), path));
    }
    wxString problems = log.Problems();
    EXPECT_TRUE(problems.Contains("Cannot write \"" + path + "\" - Impossibile scrivere"))
        << problems;
    // Replace returns how often it found the text, so this counts the reason for the failure:
    // once, not once for each buffer. It changes problems, and therefore the message reads the log
    // anew.
    EXPECT_EQ(problems.Replace("File too large", ""), 1u) << log.Problems();
    // The messages of wxFile itself speak of a file descriptor; the user is to hear of the path
    // instead.
    EXPECT_FALSE(log.Mentions("file descriptor")) << log.Problems();
    EXPECT_TRUE(log.Mentions("was not saved")) << log.Problems();
    EXPECT_TRUE(FilesIn(dir).empty()) << "no temporary file left";
}

TEST_F(SafeSave, ALinkIsReplacedItselfWhenLinksAreNotFollowed)
{
    const wxString outside = In("outside.txt"), link = In("link.png"),
                   dangling = In("dangling.png");
    std::ofstream(outside.ToStdString()) << "kept";
    ASSERT_EQ(::symlink(outside.fn_str(), link.fn_str()), 0);
    ASSERT_EQ(::symlink(In("nowhere.png").fn_str(), dangling.fn_str()), 0);
    SaveRules rules;
    // With this off the link counts as the thing to be replaced: the picture takes the link's
    // place, and the file it led to stays untouched.
    rules.followLinks = false;
    for (const wxString& path : {link, dangling})
    {
        SCOPED_TRACE(path);
        EXPECT_TRUE(SaveImageSafely(Gradient(30, 20), path, rules)) << log.Problems();
        struct stat st;
        ASSERT_EQ(::lstat(path.fn_str(), &st), 0);
        // lstat does not follow links, so a regular file here means that the link is gone and not
        // that its target is one.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(wxImage(path).GetSize(), wxSize(30, 20));
    }
    EXPECT_EQ(ReadAll(outside), "kept");
    EXPECT_EQ(FilesIn(dir), (std::vector<wxString>{"dangling.png", "link.png", "outside.txt"}));
    // A file the user may not write is no link: it stays as it is (root
    // may write any).
    if (::geteuid() != 0)
    {
        const wxString locked = In("locked.png");
        std::ofstream(locked.ToStdString()) << "locked";
        // Renaming a file over another needs write access to the folder and not to the file, so
        // the refusal has to come from the save looking at the file's own permissions.
        ASSERT_EQ(::chmod(locked.fn_str(), 0444), 0);
        EXPECT_FALSE(SaveImageSafely(Gradient(30, 20), locked, rules));
        EXPECT_EQ(ReadAll(locked), "locked");
        EXPECT_TRUE(log.Mentions("Cannot replace \"" + locked + "\"")) << log.Problems();
        ASSERT_EQ(::unlink(locked.fn_str()), 0);
    }
    // Kept, not replaced, when asked to keep what is there.
    rules.existing = ExistingFile::Keep;
    // After the loop link.png is a regular file, so it has to go before the name can be a link
    // once more.
    ASSERT_EQ(::unlink(link.fn_str()), 0);
    ASSERT_EQ(::symlink(outside.fn_str(), link.fn_str()), 0);
    EXPECT_FALSE(SaveImageSafely(Gradient(30, 20), link, rules));
    EXPECT_EQ(ReadAll(outside), "kept");
}

TEST_F(SafeSave, AFileRefusedJustBeforePlacingIsLeftAsItIs)
{
    // Another program links a file onto the name while the picture is
    // written: the check made just before placing sees it.
    const wxString path = In("race.avif"), theirs = In("theirs.bin");
    std::ofstream(theirs.ToStdString()) << "their own";
    struct stat mine;
    // The file is known by device and inode, which a hard link shares; its name plays no part.
    ASSERT_EQ(::stat(theirs.fn_str(), &mine), 0);
    std::atomic<bool> linked{false};
    std::thread other(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < giveUp)
            {
                if (WritingIn(dir))
                {
                    // link gives the file a second name and fails if that name is taken, so linked
                    // is true only if this came before the save placed its picture.
                    linked = ::link(theirs.fn_str(), path.fn_str()) == 0;
                    return;
                }
                ::usleep(500);
            }
        });
    SaveRules rules;
    rules.followLinks = false;
    std::string asked;
    // The save calls this with the path when the picture is written but not yet in place; false
    // gives the save up. Here it says no only if the path now leads to the other program's file.
    // If nothing is there, stat fails and the answer is yes.
    rules.mayPlace = [&](const std::string& placed)
    {
        asked = placed;
        struct stat st;
        return !(::stat(placed.c_str(), &st) == 0 && st.st_ino == mine.st_ino &&
                 st.st_dev == mine.st_dev);
    };
    const bool saved = SaveImageSafely(PhotoLike(1600, 1200, 19), path, rules);
    other.join();
    ASSERT_TRUE(linked) << "the link was not made while the picture was written";
    EXPECT_FALSE(saved);
    EXPECT_EQ(asked, std::string(path.fn_str()));
    EXPECT_EQ(ReadAll(path), "their own");
    EXPECT_EQ(FilesIn(dir), (std::vector<wxString>{"race.avif", "theirs.bin"}));
}

// A link is refused when three things meet: the folder is both sticky and writable by everyone,
// the link is not the follower's own, and it does not belong to the folder's owner. With mode
// 01775 the bits of 01002 are not both set, so another's link is followed; with 01002 alone it is
// refused. The ids are mere arguments, and no files are made.
TEST(SafeSaveRules, LinksAreFollowedAsTheKernelsProtectedLinksRuleHasIt)
{
    const uid_t me = 1000, folderOwner = 0, other = 1001;
    const struct
    {
        const char* what;
        uid_t linkOwner;
        mode_t folderMode;
        uid_t folderOwner;
        bool followed;
    } cases[] = {
        {"my own link in /tmp", me, 01777, folderOwner, true},
        {"another's link in /tmp", other, 01777, folderOwner, false},
        {"the folder owner's link in /tmp", folderOwner, 01777, folderOwner, true},
        {"another's link in a sticky folder of theirs", other, 01777, other, true},
        {"another's link, sticky but not world-writable", other, 01775, folderOwner, true},
        {"another's link, world-writable but not sticky", other, 0777, folderOwner, true},
        {"another's link in an ordinary folder", other, 0755, folderOwner, true},
        {"another's link, only the write and sticky bits", other, 01002, folderOwner, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MayFollowLink(me, c.linkOwner, c.folderMode, c.folderOwner), c.followed)
            << c.what;
}

// A sticky folder everyone may write, as /tmp, inside the test's own.
class SharedFolderSave : public SafeSave
{
protected:
    void SetUp() override
    {
        SafeSave::SetUp();
        shared = In("shared");
        ASSERT_TRUE(wxFileName::Mkdir(shared, 0700));
        // The umask takes bits away from the mode given to Mkdir, so the sticky and write bits are
        // set by a chmod of their own, which it does not touch.
        ASSERT_EQ(::chmod(shared.fn_str(), 01777), 0);
        ASSERT_TRUE(wxFileName::Mkdir(In("home"), 0700));
        // The file that must come out of each test unchanged, whatever the links in the shared
        // folder lead to.
        victim = In("home/.bashrc");
        std::ofstream(victim.ToStdString()) << "the user's own\n";
    }
    wxString shared, victim;
};

TEST_F(SharedFolderSave, TheUsersOwnLinkThereIsFollowed)
{
    const wxString link = shared + "/web.png", dangling = shared + "/new.png";
    // One link leads to a file, which is written two lines below, the other to a name that stays
    // free until the save creates it.
    ASSERT_EQ(::symlink(In("home/picture.png").fn_str(), link.fn_str()), 0);
    ASSERT_EQ(::symlink(In("home/created.png").fn_str(), dangling.fn_str()), 0);
    std::ofstream(In("home/picture.png").ToStdString()) << "old";
    for (const wxString& path : {link, dangling})
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(SaveImageSafely(Gradient(12, 9), path)) << log.Problems();
        struct stat st;
        ASSERT_EQ(::lstat(path.fn_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
    }
    EXPECT_EQ(wxImage(In("home/picture.png")).GetSize(), wxSize(12, 9));
    EXPECT_EQ(wxImage(In("home/created.png")).GetSize(), wxSize(12, 9));
    // A folder reached through the user's own link there, and ".." taken
    // from where the link leads, as the kernel takes it.
    ASSERT_EQ(::symlink(In("home").fn_str(), (shared + "/pictures").fn_str()), 0);
    ASSERT_TRUE(SaveImageSafely(Gradient(5, 3), shared + "/pictures/inside.png")) << log.Problems();
    EXPECT_EQ(wxImage(In("home/inside.png")).GetSize(), wxSize(5, 3));
    // The link pictures leads to home, whose parent is the test's own folder, so the file lands
    // there. Cancelling "pictures/.." in the text of the path would put it into the shared folder
    // instead.
    ASSERT_TRUE(SaveImageSafely(Gradient(6, 3), shared + "/pictures/../above.png"))
        << log.Problems();
    EXPECT_EQ(wxImage(In("above.png")).GetSize(), wxSize(6, 3));
    EXPECT_EQ(ReadAll(victim), "the user's own\n");
}

TEST_F(SharedFolderSave, AnotherUsersLinkThereIsRefusedAndNothingIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user can only be made by root (lchown); the "
                        "user's own links are tested in TheUsersOwnLinkThereIsFollowed";
    const uid_t other = 65534;
    // Planted: one to an existing file of the user's, one dangling (it
    // would create a file), one behind a link of the user's own.
    const wxString planted = shared + "/web.png", dangling = shared + "/new.png",
                   chained = In("mine.png"), folder = shared + "/folder";
    ASSERT_EQ(::symlink(victim.fn_str(), planted.fn_str()), 0);
    ASSERT_EQ(::symlink(In("home/planted.png").fn_str(), dangling.fn_str()), 0);
    // This link is the user's own and lies outside the shared folder, but it leads to a planted
    // one. Each link on the way has to be judged, not just the first.
    ASSERT_EQ(::symlink(planted.fn_str(), chained.fn_str()), 0);
    // And one to a folder of the user's, which a save would go through.
    ASSERT_EQ(::symlink(In("home").fn_str(), folder.fn_str()), 0);
    // lchown changes the owner of the link and not of what it leads to, so the targets stay the
    // user's. The chained link is left out on purpose.
    for (const wxString& link : {planted, dangling, folder})
        ASSERT_EQ(::lchown(link.fn_str(), other, other), 0);
    // The inode is kept because a save puts a new file in place of the old: a replaced target
    // would have another inode, even with the same content.
    struct stat before;
    ASSERT_EQ(::stat(victim.fn_str(), &before), 0);
    for (const wxString& path : {planted, dangling, chained, folder + "/through.png"})
    {
        SCOPED_TRACE(path);
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(Gradient(12, 9), path));
        EXPECT_TRUE(log.Mentions("is a symbolic link that another user left in a folder"))
            << log.Problems();
        EXPECT_TRUE(log.Mentions("collegamento simbolico")) << log.Problems();
    }
    struct stat after;
    ASSERT_EQ(::stat(victim.fn_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the target was not replaced";
    EXPECT_EQ(ReadAll(victim), "the user's own\n");
    EXPECT_EQ(FilesIn(In("home")), std::vector<wxString>{".bashrc"}) << "nothing created";
    // The three links are still there and no temporary was left beside them.
    EXPECT_EQ(Entries(shared), (std::vector<wxString>{"folder", "new.png", "web.png"}));

    // The folder's owner's links are followed there, as the kernel does.
    ASSERT_EQ(::chown(shared.fn_str(), other, other), 0);
    ASSERT_EQ(::chmod(shared.fn_str(), 01777), 0);
    EXPECT_TRUE(SaveImageSafely(Gradient(12, 9), dangling)) << log.Problems();
    EXPECT_EQ(wxImage(In("home/planted.png")).GetSize(), wxSize(12, 9));
}

TEST_F(SharedFolderSave, WhoseLinksCountAsTheUsersOwnIsTheRulesToSayForAnyUser)
{
    // Named another follower, the user's own links count as another's, so
    // the walk's use of the rule is seen as any user. The sticky folder
    // must be someone else's than the links' owner: /tmp for an ordinary
    // user, the test's own given to another user for root.
    const uid_t me = ::geteuid();
    wxString sticky = shared;
    if (me == 0)
    {
        ASSERT_EQ(::chown(shared.fn_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(shared.fn_str(), 01777), 0);
    }
    else
    {
        struct stat tmp;
        // Both bits of 01002 must be set for the rule to apply. A folder of the user's own would
        // not do either, since links of the folder's owner are followed.
        if (::stat("/tmp", &tmp) != 0 || (tmp.st_mode & 01002) != 01002 || tmp.st_uid == me)
            GTEST_SKIP() << "no sticky /tmp of another user's here";
        sticky = "/tmp";
    }
    // The process id keeps the names apart from those of another run, as /tmp is shared.
    const wxString prefix = sticky + wxString::Format("/vlqimed-follower-%d-", int(::getpid()));
    const wxString planted = prefix + "web.png", dangling = prefix + "new.png",
                   folder = prefix + "folder";
    // Takes the links out of the sticky folder again when the test ends, also when an ASSERT
    // returns early. It is filled before the links are made; unlinking a name that does not exist
    // fails without harm.
    struct Removed
    {
        std::vector<wxString> links;
        ~Removed()
        {
            for (const wxString& link : links)
                ::unlink(link.fn_str());
        }
    } removed{{planted, dangling, folder}};
    ASSERT_EQ(::symlink(victim.fn_str(), planted.fn_str()), 0);
    ASSERT_EQ(::symlink(In("home/planted.png").fn_str(), dangling.fn_str()), 0);
    ASSERT_EQ(::symlink(In("home").fn_str(), folder.fn_str()), 0);

    // Has to differ from the user who runs the test, or the links would count as the follower's
    // own.
    const uid_t someoneElse = me == 54321 ? 54322 : 54321;
    SaveRules rules;
    rules.follower = someoneElse;
    for (const wxString& path : {planted, dangling, folder + "/through.png"})
    {
        SCOPED_TRACE(path);
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(Gradient(12, 9), path, rules));
        EXPECT_TRUE(log.Mentions("is a symbolic link that another user left in a folder"))
            << log.Problems();
    }
    // On a refusal Open returns nothing and puts the path of the offending link here; on success
    // the string stays empty, as the end of the test checks.
    std::string refused;
    EXPECT_FALSE(SaveFolder::Open(std::string(folder.fn_str()), someoneElse, refused));
    EXPECT_EQ(refused, std::string(folder.fn_str()));
    EXPECT_EQ(ReadAll(victim), "the user's own\n");
    EXPECT_EQ(FilesIn(In("home")), std::vector<wxString>{".bashrc"}) << "nothing created";

    // The same links, the user's own again, are followed.
    rules.follower = me;
    // Nothing has changed but the follower, so the earlier refusals came from the rule and not
    // from the folder or the target.
    EXPECT_TRUE(SaveImageSafely(Gradient(12, 9), dangling, rules)) << log.Problems();
    EXPECT_EQ(wxImage(In("home/planted.png")).GetSize(), wxSize(12, 9));
    refused.clear();
    EXPECT_TRUE(SaveFolder::Open(std::string(folder.fn_str()), me, refused)) << strerror(errno);
    EXPECT_EQ(refused, "");
}

TEST_F(SafeSave, AFolderSwappedForALinkAfterTheCheckDoesNotRedirectTheSave)
{
    // Another user's folder in /tmp, swapped for their link to one of the
    // user's folders once the save has looked at the path (while it asks
    // about the open picture, or while it writes): the save goes on in the
    // folder it looked at, never through the link. The same with a folder
    // opened beforehand, as the batch opens its output folder, swapped
    // before the save starts.
    enum Swap
    {
        WhenAsked,
        BeforePlacing,
        BeforeSaving,
    };
    const struct
    {
        Swap swap;
        bool followLinks;
    } cases[] = {
        {WhenAsked, true},      {WhenAsked, false},    {BeforePlacing, true},
        {BeforePlacing, false}, {BeforeSaving, false},
    };
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "swap " << c.swap << ", links followed " << c.followLinks);
        // Each case gets a folder of its own, because the swap leaves the tree changed for good.
        const wxString base = In(wxString::Format("round%d", round++));
        const wxString theirs = base + "/theirs", moved = base + "/theirs-moved",
                       victim = base + "/victim";
        ASSERT_TRUE(wxFileName::Mkdir(theirs, 0700, wxPATH_MKDIR_FULL));
        ASSERT_TRUE(wxFileName::Mkdir(victim, 0700));
        std::ofstream((theirs + "/web.png").ToStdString()) << "theirs";
        std::ofstream((victim + "/web.png").ToStdString()) << "the user's own";
        struct stat before;
        ASSERT_EQ(::stat((victim + "/web.png").fn_str(), &before), 0);
        // After this the path theirs/web.png leads to the user's own file, and the folder the save
        // began with is reached as theirs-moved. A save that took the path apart once more after
        // its check would therefore hit the victim.
        auto swap = [&]
        {
            EXPECT_EQ(::rename(theirs.fn_str(), moved.fn_str()), 0);
            EXPECT_EQ(::symlink(victim.fn_str(), theirs.fn_str()), 0);
        };
        SaveRules rules;
        rules.followLinks = c.followLinks;
        // web.png exists, so the save asks about replacing it; the swap happens inside the
        // question, after the path was looked at and before the writing.
        if (c.swap == WhenAsked)
            rules.mayReplace = [&](dev_t, ino_t)
            {
                swap();
                return true;
            };
        // The last moment the test can reach: the picture is written and only its placing is left.
        if (c.swap == BeforePlacing)
            rules.mayPlace = [&](const std::string&)
            {
                swap();
                return true;
            };
        if (c.swap == BeforeSaving)
        {
            std::string refused;
            // The open folder stays the same one when its name changes, so the save has to work
            // from it and not from the path it is given as well.
            rules.folder = SaveFolder::Open(std::string(theirs.fn_str()), ::geteuid(), refused);
            ASSERT_TRUE(rules.folder) << strerror(errno);
            swap();
        }
        // The save succeeds and does not fail: its folder still exists under another name, and the
        // picture belongs there.
        EXPECT_TRUE(SaveImageSafely(Gradient(11, 7), theirs + "/web.png", rules)) << log.Problems();
        struct stat after;
        ASSERT_EQ(::stat((victim + "/web.png").fn_str(), &after), 0);
        // Checked along with the content, as a file that was replaced would have a new inode.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the user's file not replaced";
        EXPECT_EQ(ReadAll(victim + "/web.png"), "the user's own");
        EXPECT_EQ(Entries(victim), std::vector<wxString>{"web.png"}) << "nothing made there";
        EXPECT_EQ(wxImage(moved + "/web.png").GetSize(), wxSize(11, 7)) << "saved where looked";
        EXPECT_EQ(Entries(moved), std::vector<wxString>{"web.png"});
    }
}

TEST_F(SafeSave, ALinkReplacedOrADanglingOneFollowedGivesANewFilesMode)
{
    // Never the link's own 0777: a new file, as the umask gives it.
    const wxString outside = In("outside.png");
    std::ofstream(outside.ToStdString()) << "kept";
    // None of the three masks below gives 0604 (they give 0644, 0640 and 0600), so a mode copied
    // from the link's target would show.
    ASSERT_EQ(::chmod(outside.fn_str(), 0604), 0);
    const struct
    {
        const char* link;
        const char* pointsTo;
        bool follow;
        const char* created; // the file that gets the picture
    } cases[] = {
        {"replaced.png", "outside.png", false, "replaced.png"},
        {"replaced-dangling.png", "nowhere.png", false, "replaced-dangling.png"},
        {"followed-dangling.png", "made.png", true, "made.png"},
    };
    // The mask is set around the save alone and put back before the checks, so a failing check
    // does not leave it changed.
    for (mode_t umask : {mode_t(022), mode_t(027), mode_t(077)})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.link << ", umask " << std::oct << umask);
            ::unlink(In(c.link).fn_str());
            ::unlink(In("made.png").fn_str());
            ASSERT_EQ(::symlink(c.pointsTo, In(c.link).fn_str()), 0);
            SaveRules rules;
            rules.followLinks = c.follow;
            rules.existing = ExistingFile::Replace;
            const mode_t old = ::umask(umask);
            const bool saved = SaveImageSafely(Gradient(7, 5), In(c.link), rules);
            ::umask(old);
            ASSERT_TRUE(saved) << log.Problems();
            struct stat st;
            ASSERT_EQ(::lstat(In(c.created).fn_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // With umask 027 this is 0640. The link's own 0777 or the target's 0604 would both
            // differ.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask);
        }
    struct stat st;
    ASSERT_EQ(::stat(outside.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadAll(outside), "kept");
}

TEST_F(SafeSave, TheOpenPictureIsOnlyReplacedWhenTheCallerSaysSo)
{
    // The same file under its name, a link and a hard link: device and
    // inode tell it, whatever the name.
    const wxString opened = In("original.png");
    ASSERT_TRUE(PhotoLike(40, 30, 61).SaveFile(opened, wxBITMAP_TYPE_PNG));
    ASSERT_EQ(::symlink("original.png", In("link.png").fn_str()), 0);
    ASSERT_EQ(::link(opened.fn_str(), In("hard.png").fn_str()), 0);
    const wxString other = In("other.png");
    std::ofstream(other.ToStdString()) << "another file";
    struct stat st;
    ASSERT_EQ(::stat(opened.fn_str(), &st), 0);
    const std::string original = ReadAll(opened);

    int asked = 0;
    SaveRules rules;
    bool answer = false;
    // Called with the device and inode of the file about to be replaced. Other files are allowed
    // without being counted, so asked counts the questions about the open picture alone. The
    // lambda refers to answer, so changing it later changes the reply.
    rules.mayReplace = [&](dev_t device, ino_t inode)
    {
        if (device != st.st_dev || inode != st.st_ino)
            return true;
        ++asked;
        return answer;
    };
    for (const char* name : {"original.png", "link.png", "hard.png"})
    {
        SCOPED_TRACE(name);
        asked = 0;
        log.Clear();
        EXPECT_FALSE(SaveImageSafely(Gradient(8, 6), In(name), rules));
        // Asked exactly once: a second question would mean that the user gets the same dialog
        // twice.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(ReadAll(opened), original) << "kept as it was";
        // A no from the callback is a decision and not an error, so the save returns false without
        // a message.
        EXPECT_TRUE(log.Empty()) << "the user's own choice: " << log.Problems();
    }
    asked = 0;
    EXPECT_TRUE(SaveImageSafely(Gradient(8, 6), other, rules)) << log.Problems();
    EXPECT_TRUE(SaveImageSafely(Gradient(8, 6), In("new.png"), rules)) << log.Problems();
    EXPECT_EQ(asked, 0) << "other files are replaced without a question";
    answer = true;
    // Saved through the link this time: the picture under original.png is replaced, and link.png
    // still leads to it.
    EXPECT_TRUE(SaveImageSafely(Gradient(8, 6), In("link.png"), rules)) << log.Problems();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(wxImage(opened).GetSize(), wxSize(8, 6));
    EXPECT_EQ(FilesIn(dir), (std::vector<wxString>{"hard.png", "link.png", "new.png",
                                                   "original.png", "other.png"}));
}

namespace
{
// Runs save on a thread of its own whose filter answers every request for
// an unnamed file with error, as vfat and exFAT do; the test's other threads
// keep theirs. What it logs goes to log.
bool SavedWithoutUnnamedFiles(int error, LogCapture& log, const std::function<bool()>& save)
{
    // An ASSERT in the lambda leaves the lambda and not this function, so saved stays false when
    // the filter could not be set up.
    bool saved = false;
    std::thread(
        [&]
        {
            // wxWidgets holds back messages of threads other than the main one unless they have a
            // target of their own. It is set back to null before the thread ends.
            wxLog::SetThreadActiveTarget(&log);
            scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
            ASSERT_NE(filter, nullptr);
            // The rule looks at the flags, the third argument of openat, counted from 0. O_TMPFILE
            // contains the bit of O_DIRECTORY, so all its bits must be set to match; testing for
            // any one of them would also refuse the opening of ordinary folders.
            ASSERT_EQ(seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), SCMP_SYS(openat), 1,
                                       SCMP_A2(SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE)),
                      0);
            // The same for open, whose flags come second, as a C library may use either call.
            ASSERT_EQ(seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), SCMP_SYS(open), 1,
                                       SCMP_A1(SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE)),
                      0);
            ASSERT_EQ(seccomp_load(filter), 0);
            // Frees the description of the filter only; the kernel has its own copy, which stays
            // in force until the thread ends.
            seccomp_release(filter);
            // The filter holds: the folder refuses an unnamed file.
            const int probe = ::open("/tmp", O_TMPFILE | O_WRONLY, 0600);
            EXPECT_EQ(probe, -1);
            EXPECT_EQ(errno, error);
            if (probe >= 0)
                ::close(probe);
            saved = save();
            wxLog::SetThreadActiveTarget(nullptr);
        })
        .join();
    return saved;
}
} // namespace

namespace
{
// How many descriptors this process holds on hidden temporaries in folder,
// and whether each of them is closed on exec (a picture program started
// meanwhile must not inherit one).
int HiddenTemporariesOpen(const wxString& folder, bool& allClosedOnExec)
{
    const std::string hidden = std::string(folder.fn_str()) + "/.vlqimed-";
    int found = 0;
    // Stays true when nothing is found, so a caller has to look at the count as well.
    allClosedOnExec = true;
    if (DIR* fds = ::opendir("/proc/self/fd"))
    {
        // The listing includes "." and "..", on which readlink fails, and the descriptor of the
        // listing itself, which leads into /proc; neither matches the prefix.
        while (const dirent* entry = ::readdir(fds))
        {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0 || std::string(target, size_t(n)).compare(0, hidden.size(), hidden) != 0)
                continue;
            ++found;
            // The entries in this folder are named by descriptor number, so the name is turned
            // back into the number to ask for its flags.
            const int flags = ::fcntl(std::atoi(entry->d_name), F_GETFD);
            allClosedOnExec = allClosedOnExec && flags >= 0 && (flags & FD_CLOEXEC);
        }
        ::closedir(fds);
    }
    return found;
}
} // namespace

TEST_F(SafeSave, AFolderWithoutUnnamedFilesSavesThroughAHiddenNameAndLeavesNone)
{
    const struct
    {
        // The first three errors say that the folder or kernel has no unnamed files, and the save
        // then falls back on a hidden name. EACCES says that writing there is not allowed, and the
        // save must fail.
        int error;
        bool saved;
    } cases[] = {
        {EOPNOTSUPP, true}, // vfat, exFAT
        {EISDIR, true},     // kernels before unnamed files
        {EINVAL, true},     // the flag not known at all
        {EACCES, false},    // a real refusal: no other way round it
    };
    // Replaced as the window saves, and kept as the batch does without
    // --overwrite (renamed from the hidden name only where nothing is).
    for (ExistingFile existing : {ExistingFile::Replace, ExistingFile::Keep})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << strerror(c.error) << ", kept " << (existing == ExistingFile::Keep));
            log.Clear();
            const wxString path = In("stick.png");
            ::unlink(path.fn_str());
            // Once new, once over the file saved before.
            for (int round = 0; round < 2; ++round)
            {
                SaveRules rules;
                rules.existing = existing;
                int open = 0;
                bool closedOnExec = false;
                // Called when the picture is written and not yet placed, the one moment its hidden
                // name can be seen. If the save never gets that far, open stays 0.
                rules.mayPlace = [&](const std::string&)
                {
                    open = HiddenTemporariesOpen(dir, closedOnExec);
                    return true;
                };
                const bool saved = SavedWithoutUnnamedFiles(
                    c.error, log,
                    [&] {
                        // The width tells the rounds apart: 33 for the first picture, 34 for the
                        // second.
                        return SaveImageSafely(PhotoLike(33 + round, 21, unsigned(70 + round)),
                                               path, rules);
                    });
                // With Keep the second round finds the first one's file, so that save must fail
                // and the picture stay 33 wide; with Replace it becomes 34.
                const bool kept = existing == ExistingFile::Keep && round == 1;
                EXPECT_EQ(saved, c.saved && !kept) << log.Problems();
                if (c.saved)
                {
                    EXPECT_EQ(wxImage(path).GetSize(), wxSize(kept ? 33 : 33 + round, 21));
                    EXPECT_EQ(FilesIn(dir), std::vector<wxString>{"stick.png"})
                        << "no hidden temporary left";
                    // A save that keeps the old file may stop before it asks mayPlace, so the
                    // count is judged only where a picture was placed.
                    if (!kept)
                    {
                        EXPECT_EQ(open, 1) << "written under a hidden name";
                        EXPECT_TRUE(closedOnExec);
                    }
                }
                else
                    EXPECT_TRUE(FilesIn(dir).empty()) << "nothing made";
            }
        }
}

TEST_F(SafeSave, ATemporaryAKilledSaveLeftIsSweptAndNothingElse)
{
    const time_t now = std::time(nullptr);
    // Makes a file and sets its access and modification times age seconds back, which stands in
    // for waiting an hour.
    auto make = [&](const wxString& name, time_t age)
    {
        std::ofstream(In(name).ToStdString()) << "left";
        const struct timespec times[2] = {{now - age, 0}, {now - age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, In(name).fn_str(), times, 0), 0);
    };
    make(".vlqimed-Ab3xZ9", 3600); // a save killed an hour ago: swept
    // Matches the pattern, six letters or digits after the dash, so only its recent time keeps it.
    make(".vlqimed-fresh1", 0);    // a save at work in another window
    make(".vlqimed-locked", 3600); // a slow one: its lock held
    // Three characters where the pattern has six. The next ones have seven characters, a dot among
    // the six, no leading dot and something after the six.
    make(".vlqimed-abc", 3600);    // not the program's own pattern
    make(".vlqimed-abcdefg", 3600);
    make(".vlqimed-ab.def", 3600);
    make("vlqimed-abcdef", 3600);
    make(".vlqimed-XXXXXX.png", 3600);
    make("user-file.png", 3600);
    // One of the user's files linked under the pattern: not the program's
    // own, whatever its name.
    make("photo.png", 3600);
    // The file then has two names, which a temporary of the program never has; its name and age
    // alone would have it swept.
    ASSERT_EQ(::link(In("photo.png").fn_str(), In(".vlqimed-hardln").fn_str()), 0);
    // The link and the folder below also have six letters after the dash, so it is their kind that
    // keeps them and not their names.
    ASSERT_EQ(::symlink(In("user-file.png").fn_str(), In(".vlqimed-linked").fn_str()), 0);
    ASSERT_TRUE(wxFileName::Mkdir(In(".vlqimed-folder"), 0700));
    // flock belongs to the opening and not to the process, so this lock also holds against a
    // second opening by the save in this same process. It is closed after the save and not before.
    const int held = ::open(In(".vlqimed-locked").fn_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const bool saved = SavedWithoutUnnamedFiles(
        EOPNOTSUPP, log, [&] { return SaveImageSafely(Gradient(9, 4), In("out.png")); });
    ::close(held);
    ASSERT_TRUE(saved) << log.Problems();
    std::vector<wxString> left = Entries(dir);
    // Of the names made above just ".vlqimed-Ab3xZ9" is missing, and "out.png" is new. Capitals
    // sort before small letters here.
    EXPECT_EQ(left,
              (std::vector<wxString>{".vlqimed-XXXXXX.png", ".vlqimed-ab.def", ".vlqimed-abc",
                                     ".vlqimed-abcdefg", ".vlqimed-folder", ".vlqimed-fresh1",
                                     ".vlqimed-hardln", ".vlqimed-linked", ".vlqimed-locked",
                                     "out.png", "photo.png", "user-file.png", "vlqimed-abcdef"}));
    EXPECT_EQ(ReadAll(In("user-file.png")), "left");
    EXPECT_EQ(ReadAll(In("photo.png")), "left");
}

#ifdef __x86_64__
namespace
{
// What a thread's filter turned into SIGSYS: each fsync, as the kind of file
// it was asked of, in order, with that file's device and inode and whether
// the target's name was there at that moment; each answered as done.
struct Synced
{
    const char* target = nullptr;
    char kinds[64]; // 'd' a folder, 'f' anything else
    dev_t devices[64];
    ino_t inodes[64];
    bool targetThere[64];
    std::atomic<int> count{0};
};
// A signal handler takes no argument of the test's, so it finds its record here. It must be set
// before the filter is loaded, as the handler does not check it for null.
Synced* synced = nullptr;

// SECCOMP_RET_TRAP keeps the call from running and sends SIGSYS to the thread that made it. On
// x86-64 the first argument, the descriptor, is in RDI, and the call's result is read from RAX.
// The handler uses only calls that are allowed in a signal handler.
void RecordSync(int, siginfo_t*, void* context)
{
    ucontext_t* registers = static_cast<ucontext_t*>(context);
    // Zeroed, so that a failing fstat records an 'f' with device and inode 0 instead of leftover
    // values.
    struct stat st = {}, there;
    const bool folder =
        ::fstat(int(registers->uc_mcontext.gregs[REG_RDI]), &st) == 0 && S_ISDIR(st.st_mode);
    const int n = synced->count.load();
    // Calls past the 64th are answered but not recorded.
    if (n < int(sizeof synced->kinds))
    {
        synced->kinds[n] = folder ? 'd' : 'f';
        synced->devices[n] = st.st_dev;
        synced->inodes[n] = st.st_ino;
        synced->targetThere[n] = ::lstat(synced->target, &there) == 0;
        // Raised last, so that count never covers an entry that is only half filled.
        synced->count = n + 1;
    }
    // The thread goes on as if fsync had returned 0. Nothing is really synced, which does not
    // matter for a check of the order.
    registers->uc_mcontext.gregs[REG_RAX] = 0;
}
} // namespace

TEST_F(SafeSave, TheFolderIsSyncedAfterTheFileIsPlaced)
{
    // New, replaced, and kept where nothing was: each placing of a file is
    // a change of its folder, made durable after the file's own bytes.
    const struct
    {
        const char* name;
        ExistingFile existing;
        bool there;
    } cases[] = {
        {"new.png", ExistingFile::Replace, false},
        {"replaced.png", ExistingFile::Replace, true},
        {"kept.png", ExistingFile::Keep, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.there)
            std::ofstream(In(c.name).ToStdString()) << "old";
        Synced record;
        // The record keeps a bare pointer to these characters, so the string has to live until the
        // save is over.
        const std::string target(In(c.name).fn_str());
        record.target = target.c_str();
        synced = &record;
        struct sigaction trap = {}, before = {};
        trap.sa_sigaction = RecordSync;
        trap.sa_flags = SA_SIGINFO;
        sigemptyset(&trap.sa_mask);
        // The handler holds for the whole process while the filter holds for one thread. It has to
        // be in place before the filter, since an fsync without it would end the process; it is
        // put back once the thread has been joined.
        ASSERT_EQ(::sigaction(SIGSYS, &trap, &before), 0);
        bool saved = false;
        std::thread(
            [&]
            {
                wxLog::SetThreadActiveTarget(&log);
                scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
                ASSERT_NE(filter, nullptr);
                // Only fsync is caught. A save that used fdatasync instead would leave the record
                // empty and fail the check.
                ASSERT_EQ(seccomp_rule_add(filter, SCMP_ACT_TRAP, SCMP_SYS(fsync), 0), 0);
                ASSERT_EQ(seccomp_load(filter), 0);
                seccomp_release(filter);
                SaveRules rules;
                rules.existing = c.existing;
                saved = SaveImageSafely(Gradient(9, 5), In(c.name), rules);
                wxLog::SetThreadActiveTarget(nullptr);
            })
            .join();
        ::sigaction(SIGSYS, &before, nullptr);
        synced = nullptr;
        ASSERT_TRUE(saved) << log.Problems();
        const std::string kinds(record.kinds, size_t(record.count.load()));
        // The letters are the two kinds in order: 'f' for the picture's file, then 'd' for the
        // folder. The other order, or a third call, would fail.
        EXPECT_EQ(kinds, "fd") << "the file, then its folder";
        struct stat folder;
        ASSERT_EQ(::stat(dir.fn_str(), &folder), 0);
        // The second entry exists only if two calls were recorded, so it is not read otherwise.
        if (kinds == "fd")
        {
            EXPECT_TRUE(record.devices[1] == folder.st_dev && record.inodes[1] == folder.st_ino)
                << "the target's own folder synced";
            // A folder synced before the file had its name would not make that name durable, so
            // the name must already be there at that moment.
            EXPECT_TRUE(record.targetThere[1]) << "synced once the name is in place";
        }
        EXPECT_EQ(wxImage(In(c.name)).GetSize(), wxSize(9, 5));
    }
}
#endif
