/*
 * Produces picture files and colour profiles with known properties, and works out independently
 * what decoding a HEIF file should give. The libheif functions pass their calls' results through
 * Check, which throws with the name of the failed step, while the PNG writer answers with false.
 * The decoder keeps the file's full depth until the last step, so that two ways of reaching 8 bits
 * can be set side by side. The HEIC writer turns the pixels one way and has the container record
 * the opposite turn.
 */
#include "heif_files.h"
#include "test_support.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

// Pairs of CIE x and y, in the order RgbProfile reads them: elements 2 and 3 are green's.
const double displayP3[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
const double bt2020[6] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
const double d65[2] = {0.3127, 0.3290};

namespace
{
void Check(const heif_error& error, const char* what)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + error.message);
}
} // namespace

HeifReference DecodedByLibheif(const wxString& path)
{
    HeifReference ref;
    heif_context* context = heif_context_alloc();
    Check(heif_context_read_from_file(context, path.fn_str(), nullptr), "read");
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(context, &handle), "primary");
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const int channels = alpha ? 4 : 3;
    // Above 8 bits each sample takes two bytes. The little-endian layouts are asked for because
    // the loop below puts the low byte first.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    Check(heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, nullptr), "decode");
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    ref.bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    ref.premultiplied = heif_image_is_premultiplied_alpha(image) != 0;
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // The largest sample value at this depth: 1023 for 10 bits.
    const double top = double((1 << ref.bits) - 1);
    ref.rounded = wxImage(w, h);
    ref.truncated = wxImage(w, h);
    if (alpha)
    {
        ref.rounded.InitAlpha();
        ref.truncated.InitAlpha();
    }
    for (int y = 0; y < h; ++y)
    {
        // Rows are found by the stride, since libheif may pad them beyond the pixels' own bytes.
        const std::uint8_t* row = plane + y * stride;
        for (int x = 0; x < w; ++x)
        {
            // In a deep image sample i lies in bytes 2i and 2i + 1. For x = 5, c = 1 and three
            // channels, that is sample 16, in bytes 32 and 33.
            unsigned p[4];
            for (int c = 0; c < channels; ++c)
                p[c] = deep ? row[(x * channels + c) * 2] | row[(x * channels + c) * 2 + 1] << 8
                            : row[x * channels + c];
            // Without an alpha channel the pixel counts as opaque, so the division below is
            // skipped.
            const double a = alpha ? p[3] : top;
            double v[3];
            // Undoes the premultiplication. At 10 bits a colour of 300 under alpha 600 becomes 300
            // * 1023 / 600 = 511.5, rounded to 512. Alpha 0 gives black rather than a division by
            // zero, and the cap holds colours that exceed their alpha.
            for (int c = 0; c < 3; ++c)
                v[c] = ref.premultiplied && a < top
                           ? (a == 0 ? 0 : std::min(top, std::round(p[c] * top / a)))
                           : p[c];
            // The two ways part on a 10-bit sample of 3: rounding gives 3 * 255 / 1023 = 0.75, so
            // 1, while dropping two bits gives 0. At 8 bits both leave the sample as it is.
            const auto round8 = [top](double s)
            { return (unsigned char)std::lround(s * 255 / top); };
            const auto cut8 = [&ref](double s)
            { return (unsigned char)(unsigned(s) >> (ref.bits - 8)); };
            ref.rounded.SetRGB(x, y, round8(v[0]), round8(v[1]), round8(v[2]));
            ref.truncated.SetRGB(x, y, cut8(v[0]), cut8(v[1]), cut8(v[2]));
            if (alpha)
            {
                ref.rounded.SetAlpha(x, y, round8(a));
                ref.truncated.SetAlpha(x, y, cut8(a));
            }
        }
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return ref;
}

void WriteHeicWithOrientations(const wxString& path, const wxImage& photo, int orientation,
                               int exifOrientation)
{
    // Stored as a camera stores it: turned back from upright, so that the
    // container's transform gives the photo once more.
    const int inverse[] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
    wxImage stored = photo.Copy();
    // The table names the orientation that undoes the given one. Mirrors, the half turn and both
    // diagonal flips undo themselves; only the quarter turns 6 and 8 trade places. The orientation
    // indexes the table, so it must lie within 0 to 8.
    switch (inverse[orientation])
    {
    case 2:
        stored = stored.Mirror(true);
        break;
    case 3:
        stored = stored.Rotate180();
        break;
    case 4:
        stored = stored.Mirror(false);
        break;
    case 5:
        stored = stored.Mirror(true).Rotate90(false);
        break;
    case 6:
        stored = stored.Rotate90(true);
        break;
    case 7:
        stored = stored.Mirror(false).Rotate90(false);
        break;
    case 8:
        stored = stored.Rotate90(false);
        break;
    default:
        break;
    }
    // Measured after the turn, because orientations 5 to 8 swap the sides: a 40 x 30 photo with
    // orientation 6 is stored as 30 x 40.
    const int w = stored.GetWidth(), h = stored.GetHeight();
    heif_image* image = nullptr;
    Check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
          "create");
    Check(heif_image_add_plane(image, heif_channel_interleaved, w, h, 8), "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row, as the plane's stride may be wider than the three bytes a pixel that
    // wxImage packs.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + y * stride, stored.GetData() + size_t(y) * w * 3, size_t(w) * 3);

    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), "encoder");
    heif_encoder_set_lossy_quality(encoder, 92);
    // Full colour resolution keeps chroma subsampling from blurring colours that a test compares.
    heif_encoder_set_parameter(encoder, "chroma", "444");
    heif_encoding_options* options = heif_encoding_options_alloc();
    // libheif numbers its orientations as EXIF does, so the value passes unchanged.
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle* handle = nullptr;
    Check(heif_context_encode_image(context, image, encoder, options, &handle), "encode");
    // The EXIF orientation is set apart from the container's, so a file can hold two that
    // disagree. The block is attached to the encoded image's handle, hence after encoding and
    // before writing.
    if (exifOrientation)
    {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t(exifOrientation);
        exif["Exif.Image.Make"] = "Phone maker";
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        Check(heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size())),
              "exif");
    }
    Check(heif_context_write_to_file(context, path.fn_str()), "write");
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
}

std::string RgbProfile(const double primaries[6], const double white[2])
{
    const cmsCIExyY wp = {white[0], white[1], 1.0};
    const cmsCIExyYTRIPLE rgb = {{primaries[0], primaries[1], 1.0},
                                 {primaries[2], primaries[3], 1.0},
                                 {primaries[4], primaries[5], 1.0}};
    // The parameters g, a, b, c, d of lcms's type 4 curve: (a * x + b) to the power g from d
    // upwards, c * x below it. An input of 0.5 gives about 0.214.
    const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&wp, &rgb, curves);
    // The profile's tags hold copies of the curve, so it can go at once.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // Without a buffer the call only reports the size needed; the second call fills the string.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string icc(size, '\0');
    cmsSaveProfileToMem(profile, &icc[0], &size);
    cmsCloseProfile(profile);
    return icc;
}

bool WriteDeepPng(const wxString& path, int w, int h, const std::vector<std::uint16_t>& rgb)
{
    // With the count checked here, the index in the loop below stays within rgb.
    if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * size_t(h) * 3)
        return false;
    // Each row: no filter, then its samples most significant byte first.
    std::string raw;
    // One filter byte a row and six bytes a pixel.
    raw.reserve(size_t(h) * (1 + size_t(w) * 6));
    for (int y = 0; y < h; ++y)
    {
        raw += '\0';
        for (int i = 0; i < w * 3; ++i)
        {
            const std::uint16_t v = rgb[size_t(y) * size_t(w) * 3 + size_t(i)];
            raw += char(v >> 8);
            raw += char(v & 255);
        }
    }
    // The bound covers data that does not shrink; compress then sets packedSize to the length
    // really used, and the string is cut to it.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                 reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    const std::string header = BigEndian(std::uint32_t(w)) + BigEndian(std::uint32_t(h)) +
                               std::string("\x10\x02\0\0\0", 5); // 16 bits, RGB
    std::ofstream out(path.fn_str(), std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << PngChunk("IHDR", header)
        << PngChunk("IDAT", packed) << PngChunk("IEND", "");
    // Flushing first brings out a write error that buffering would hide; a file that failed to
    // open gives false too.
    return bool(out.flush());
}
