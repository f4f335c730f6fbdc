/*
 * Makes repeatable test photographs, writes them or their metadata into files, and computes the
 * pictures a correct reader should arrive at. Painted corners show which way a picture was turned,
 * and Upright gives the expected result for an orientation tag. Profiles are passed around as
 * plain byte strings: they are embedded in a file by EmbedProfile and applied to pixels through
 * lcms by the two conversions. Compare then puts a number on how far two pictures lie apart.
 */
#include "photo_files.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

// The corners count from top left, top right, bottom left to bottom right: red, green, blue,
// yellow. The index must be 0 to 3.
wxColour CornerColour(int corner)
{
    static const wxColour colours[] = {{250, 20, 20}, {20, 240, 30}, {30, 40, 250}, {245, 235, 20}};
    return colours[corner];
}

// All randomness comes from one generator, so the order of the draws is part of the result: one
// more draw before the loop would change the noise of every pixel. The square corners must fit
// within the picture.
wxImage SeededPhoto(int w, int h, unsigned seed, int corner)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 4.0);
    // The disc's radius comes to between 15 and 35 percent of the width; its centre can lie
    // anywhere in the picture.
    const double cx = unit(rng) * w, cy = unit(rng) * h, radius = (0.15 + 0.2 * unit(rng)) * w;
    const double tilt = unit(rng) * 6.28;
    wxImage image(w, h);
    unsigned char* p = image.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
        {
            const bool inDisc = std::hypot(x - cx, y - cy) < radius;
            // Stripes 6 pixels wide, repeating every 23 along the tilted direction: a distance of
            // 50 leaves 4 and is inside, 60 leaves 14 and is not.
            const bool inBand =
                std::fmod(std::abs(x * std::cos(tilt) + y * std::sin(tilt)), 23) < 6;
            double v[3] = {40 + 150.0 * x / w, 60 + 120.0 * y / h, 180 - 100.0 * (x + y) / (w + h)};
            if (inDisc)
                v[0] += 50, v[2] -= 40;
            if (inBand)
                v[1] += 35;
            // Held to the byte range after the noise, since converting a double outside it to
            // unsigned char is undefined.
            for (double& c : v)
                c = std::clamp(c + noise(rng), 0.0, 255.0);
            p[0] = (unsigned char)v[0];
            p[1] = (unsigned char)v[1];
            p[2] = (unsigned char)v[2];
        }
    // Painted last, over the noise, so that the corners keep their exact colours.
    const wxPoint at[] = {{0, 0}, {w - corner, 0}, {0, h - corner}, {w - corner, h - corner}};
    for (int c = 0; c < 4; ++c)
    {
        const wxColour colour = CornerColour(c);
        image.SetRGB(wxRect(at[c], wxSize(corner, corner)), colour.Red(), colour.Green(),
                     colour.Blue());
    }
    return image;
}

wxImage Upright(const wxImage& stored, int orientation)
{
    // Orientations 5 to 8 swap width and height. For 5, pixel (3, 0) of a 4 x 3 picture is turned
    // to (2, 3), then mirrored to (0, 3), which exchanges its coordinates. The default makes a
    // copy because assigning a wxImage would share its pixels.
    switch (orientation)
    {
    case 2:
        return stored.Mirror(true);
    case 3:
        return stored.Rotate180();
    case 4:
        return stored.Mirror(false);
    case 5:
        return stored.Rotate90(true).Mirror(true);
    case 6:
        return stored.Rotate90(true);
    case 7:
        return stored.Rotate90(true).Mirror(false);
    case 8:
        return stored.Rotate90(false);
    default:
        return stored.Copy();
    }
}

void TagOrientation(const wxString& path, int orientation)
{
    auto file = Exiv2::ImageFactory::open(std::string(path.fn_str()), false);
    // Read first, so that writing back keeps the metadata the file already has.
    file->readMetadata();
    // The 16-bit type makes Exiv2 store the tag as a short, the type EXIF gives it.
    file->exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
    file->writeMetadata();
}

std::string PngWithExifChunk(const std::string& png, int orientation)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    Exiv2::Blob blob;
    // Encodes the bare TIFF structure, which is what an eXIf chunk holds, without the Exif prefix
    // used in JPEG files.
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    const std::string chunk = PngChunk("eXIf", std::string(blob.begin(), blob.end()));
    // After the signature (8 bytes) and the header chunk (25).
    return png.substr(0, 33) + chunk + png.substr(33);
}

void EmbedProfile(const wxString& path, const std::string& icc)
{
    if (path.Lower().EndsWith(".png"))
    {
        // Exiv2 writes an iCCP chunk whose name libpng rejects with a
        // warning; this is the chunk as image editors write it.
        uLongf size = compressBound(uLong(icc.size()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(&packed[0]), &size,
                 reinterpret_cast<const Bytef*>(icc.data()), uLong(icc.size()));
        packed.resize(size);
        const std::string png = ReadAll(path);
        // The chunk begins with the profile's name, the zero that ends it and a zero for the
        // compression method: 11 + 2 = 13 bytes, counted out because a plain literal would stop at
        // the first zero.
        const std::string chunk = PngChunk("iCCP", std::string("ICC profile\0\0", 13) + packed);
        // Goes in right behind the header chunk, since a PNG's profile must come before its
        // palette and pixel data.
        WriteBytes(path, png.substr(0, 33) + chunk + png.substr(33));
        return;
    }
    auto file = Exiv2::ImageFactory::open(std::string(path.fn_str()), false);
    file->readMetadata();
    Exiv2::DataBuf buffer(reinterpret_cast<const Exiv2::byte*>(icc.data()), long(icc.size()));
    file->setIccProfile(buffer, false);
    file->writeMetadata();
}

std::string ProfileFile(const char* path)
{
    const std::string bytes = ReadAll(path);
    // An unreadable file and an empty one both stop the test here, rather than passing on a
    // profile without content.
    if (bytes.empty())
        throw std::runtime_error(std::string("missing profile ") + path);
    return bytes;
}

namespace
{
// An lcms profile handle is a void pointer, so a unique_ptr to void with this deleter can own it.
struct Closer
{
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, Closer>;

// lcms calls this for each node of the table. Full red in the profile's own numbers is looked up
// as sRGB green, so a reader that ignores the table shows the wrong colour plainly. A nonzero
// result lets the sampling go on.
int SwapSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab)
{
    const cmsUInt16Number swapped[3] = {in[1], in[0], in[2]};
    cmsDoTransform(toLab, swapped, out, 1);
    return TRUE;
}

// The opposite direction: Lab to sRGB, then the same exchange, so that a round trip through both
// tables returns to its start, within the tables' precision.
int SwapBackSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* fromLab)
{
    cmsUInt16Number rgb[3];
    cmsDoTransform(fromLab, in, rgb, 1);
    out[0] = rgb[1];
    out[1] = rgb[0];
    out[2] = rgb[2];
    return TRUE;
}

// A table sampled from a transform through sampler, between the identity
// curves a version 4 profile's table needs on both sides.
cmsPipeline* SampledPipeline(cmsSAMPLER16 sampler, cmsHTRANSFORM transform)
{
    // 33 nodes along each of three inputs, 35937 in all; values between nodes are interpolated.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    cmsStageSampleCLut16bit(table, sampler, transform, 0);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The pipeline owns its stages from here on, and freeing it frees them.
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    return pipeline;
}
} // namespace

std::string SwappingTableProfile()
{
    ProfilePtr srgb(cmsCreate_sRGBProfile()), lab(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_16, lab.get(), TYPE_Lab_16,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM fromLab = cmsCreateTransform(lab.get(), TYPE_Lab_16, srgb.get(), TYPE_RGB_16,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsPipeline* toPcs = SampledPipeline(SwapSampler, toLab);
    cmsPipeline* fromPcs = SampledPipeline(SwapBackSampler, fromLab);
    // The tables already hold the sampled values, so the transforms are no longer needed.
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);

    ProfilePtr profile(cmsCreateProfilePlaceholder(nullptr));
    // Version 4 decides how 16-bit Lab values are coded, and has to agree with the Lab4 profile
    // the tables were sampled through.
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
    cmsSetColorSpace(profile.get(), cmsSigRgbData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    // One table for each direction, so the profile can serve as source and as destination. Writing
    // a tag copies the pipeline, which is why both are freed below.
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, toPcs);
    cmsWriteTag(profile.get(), cmsSigBToA0Tag, fromPcs);
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(toPcs);
    cmsPipelineFree(fromPcs);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile.get(), nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile.get(), &bytes[0], &size);
    return bytes;
}

namespace
{
wxImage Converted(const wxImage& image, const std::string& icc, bool fromSrgb)
{
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    ProfilePtr other(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    cmsHPROFILE from = fromSrgb ? srgb.get() : other.get();
    cmsHPROFILE to = fromSrgb ? other.get() : srgb.get();
    // The perceptual intent is the one whose tables are AToB0 and BToA0, the tags
    // SwappingTableProfile writes.
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform)
        throw std::runtime_error("no transform for the profile");
    // The copy supplies a buffer of the right size and leaves the caller's picture untouched.
    wxImage converted = image.Copy();
    cmsDoTransform(transform, image.GetData(), converted.GetData(),
                   cmsUInt32Number(image.GetWidth() * image.GetHeight()));
    cmsDeleteTransform(transform);
    return converted;
}
} // namespace

wxImage ConvertedFromSrgb(const wxImage& image, const std::string& icc)
{
    return Converted(image, icc, true);
}

wxImage ConvertedToSrgb(const wxImage& image, const std::string& icc)
{
    return Converted(image, icc, false);
}

Difference Compare(const wxImage& a, const wxImage& b)
{
    const size_t n = size_t(a.GetWidth()) * a.GetHeight() * 3;
    // Sizes that differ, or no pixels at all, give a mean far above the 255 that real pictures can
    // reach, so a test's limit fails.
    if (a.GetSize() != b.GetSize() || n == 0)
        return {1e9, 255};
    double sum = 0;
    int largest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const int d = std::abs(int(a.GetData()[i]) - int(b.GetData()[i]));
        sum += d;
        largest = std::max(largest, d);
    }
    // Channel differences of 0, 3 and 6 in a single pixel give a mean of 3 and a largest of 6.
    return {sum / double(n), largest};
}

void WriteBytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.ToStdString(), std::ios::binary);
    out << bytes;
}

bool WriteLibjpeg(const wxString& path, int w, int h, JpegLayout layout,
                  const std::vector<unsigned char>& samples, int quality)
{
    const int components = layout == JpegLayout::Grey ? 1 : layout == JpegLayout::Cmyk ? 4 : 3;
    // The exact sample count keeps each row pointer below within the vector.
    if (w <= 0 || h <= 0 || samples.size() != size_t(w) * h * components)
        return false;
    FILE* file = fopen(path.fn_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before the compressor is created, which may already
    // report through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = components;
    info.in_color_space = layout == JpegLayout::Grey   ? JCS_GRAYSCALE
                          : layout == JpegLayout::Cmyk ? JCS_CMYK
                                                       : JCS_RGB;
    // The defaults depend on the input colour space, so they come after it, and before the
    // settings that depart from them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults give brightness twice the sampling of colour in both directions; a factor of 1
    // makes them equal, so no colour detail is averaged away.
    if (layout == JpegLayout::Sub444)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (layout == JpegLayout::Progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < h; ++y)
    {
        // libjpeg's row type is not const, but compressing only reads the samples.
        JSAMPROW row = const_cast<unsigned char*>(&samples[size_t(y) * w * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out what is still buffered and the end marker, so it must precede fclose, whose
    // result shows whether the last bytes reached the file.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return fclose(file) == 0;
}
