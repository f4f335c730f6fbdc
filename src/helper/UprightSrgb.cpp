#include "helper/UprightSrgb.h"

#include "helper/JpegSegments.h"
#include "text/Messages.h"
#include "scale/PixelMemory.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <system_error>
#include <sys/mman.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace UprightSrgb
{
namespace
{
PhotoMetadata ReadFrom(Exiv2::Image& image)
{
    PhotoMetadata metadata;
    image.readMetadata();
    const Exiv2::ExifData& exif = image.exifData();
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // A SHORT of 1 to 8; anything else is a broken tag and means "as stored".
    // In a TIFF any whole number counts: libtiff, which decoded the picture
    // and already did the flipping part, reads the tag whatever its type.
    const bool tiff = image.imageType() == Exiv2::ImageType::tiff;
    const bool whole =
        tag != exif.end() &&
        (tag->typeId() == Exiv2::unsignedShort ||
         (tiff && (tag->typeId() == Exiv2::unsignedLong || tag->typeId() == Exiv2::signedLong ||
                   tag->typeId() == Exiv2::signedShort || tag->typeId() == Exiv2::unsignedByte)));
    if (whole && tag->count() == 1)
    {
        const long value = tag->toLong(0);
        if (value >= 1 && value <= 8)
            metadata.orientation = int(value);
    }
    if (image.iccProfileDefined())
    {
        const Exiv2::DataBuf* icc = image.iccProfile();
        if (icc->pData_ && icc->size_ > 0)
            metadata.profile.assign(reinterpret_cast<const char*>(icc->pData_), size_t(icc->size_));
    }
    return metadata;
}

// Exiv2 joins the pieces of a JPEG's profile in time growing with the
// square of their count: a file of thousands would use up the helper's
// processor time. More than a profile can be cut into leaves it unusable,
// and the rest of the metadata is read from the header without them.
bool TooManyIccPieces(const Exiv2::Image& image, const unsigned char* data, size_t size)
{
    return image.imageType() == Exiv2::ImageType::jpeg && data &&
           JpegSegments::IccPieces(data, size) > JpegSegments::maxIccPieces;
}

PhotoMetadata WithoutIcc(const unsigned char* data, size_t size)
{
    const std::string header = JpegSegments::HeaderWithoutIcc(data, size);
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(header.data()),
                                           long(header.size()));
    PhotoMetadata metadata = image.get() ? ReadFrom(*image) : PhotoMetadata();
    metadata.profile.clear();
    metadata.profileUnusable = true;
    return metadata;
}

void QuietExiv2()
{
    // Its own messages go to standard error, which nobody reads; what
    // matters reaches the user through the toolkit's log.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
}

// ----------------------------------------------------------------------------
// orientation
// ----------------------------------------------------------------------------

// Where the source pixel (x, y) lands, as a pixel index in the upright
// image: base + x * stepX + y * stepY.
struct Placement
{
    int width, height;
    std::ptrdiff_t base, stepX, stepY;
    bool Transposes() const { return stepX != 1 && stepX != -1; }
};

Placement PlacementFor(int orientation, int w, int h)
{
    const std::ptrdiff_t W = w, H = h;
    switch (orientation)
    {
    case 2: // mirrored left to right
        return {w, h, W - 1, -1, W};
    case 3: // turned half round
        return {w, h, (H - 1) * W + W - 1, -1, -W};
    case 4: // mirrored top to bottom
        return {w, h, (H - 1) * W, 1, -W};
    case 5: // transposed
        return {h, w, 0, H, 1};
    case 6: // stored a quarter turn anticlockwise: turn it clockwise
        return {h, w, H - 1, H, -1};
    case 7: // transposed across the other diagonal
        return {h, w, (W - 1) * H + H - 1, -H, -1};
    case 8: // stored a quarter turn clockwise: turn it anticlockwise
        return {h, w, (W - 1) * H, -H, 1};
    default:
        return {w, h, 0, 1, W};
    }
}

// The toolkit reads TIFF through libtiff's RGBA interface, which honours
// the flips of orientations 2 to 4 but, for 5 to 8, only the flip part of
// each: 5 as 1, 6 as 2, 7 as 3, 8 as 4. What is left to do is a transpose
// for 5 and 7 and the other diagonal's for 6 and 8.
int RemainingOrientation(int orientation, wxBitmapType decodedAs)
{
    if (decodedAs != wxBITMAP_TYPE_TIFF)
        return orientation;
    switch (orientation)
    {
    case 5:
    case 7:
        return 5;
    case 6:
    case 8:
        return 7;
    default:
        return 1;
    }
}

// ----------------------------------------------------------------------------
// colour profile
// ----------------------------------------------------------------------------

struct ProfileCloser
{
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter
{
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// Three bytes a pixel read as grey from the first: the toolkit hands grey
// pictures over as RGB with equal channels.
constexpr cmsUInt32Number greyInRgb =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

// Converts 8-bit RGB pixels to sRGB. Photo profiles (Adobe RGB, ProPhoto,
// Display P3) are a tone curve per channel and a matrix: for those the
// curves and colorants LittleCMS reads from the profile become three tables
// and one matrix, several times faster than its general transform, which
// serves every other profile.
class SrgbConverter
{
public:
    bool Open(cmsHPROFILE source, bool grey);
    void Convert(const unsigned char* in, unsigned char* out, size_t count) const;

private:
    bool OpenMatrixShaper(cmsHPROFILE source);

    Transform m_transform;
    bool m_fast = false;
    static constexpr int encodeSteps = 16384; // linear light, for the sRGB curve's steep start
    float m_linear[3][256];                   // each channel's value in linear light, scaled
    float m_matrix[3][3];                     // source linear RGB to sRGB linear RGB
    unsigned char m_encode[encodeSteps];      // sRGB linear to 8-bit sRGB
};

bool SrgbConverter::Open(cmsHPROFILE source, bool grey)
{
    if (!grey && OpenMatrixShaper(source))
        return true;
    Profile srgb(cmsCreate_sRGBProfile());
    // No cache: the transform is shared by two threads, and a photo's
    // neighbouring pixels rarely repeat anyway.
    m_transform.reset(cmsCreateTransform(source, grey ? greyInRgb : TYPE_RGB_8, srgb.get(),
                                         TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    return m_transform != nullptr;
}

bool Invert(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // The cofactor of (c, r), over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

bool SrgbConverter::OpenMatrixShaper(cmsHPROFILE source)
{
    // With a perceptual table of its own the profile means that instead.
    if (!cmsIsMatrixShaper(source) || cmsIsCLUT(source, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
        return false;
    Profile srgb(cmsCreate_sRGBProfile());
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    // Columns: each primary's XYZ (D50) in the source and in sRGB.
    double from[3][3], to[3][3];
    for (int c = 0; c < 3; ++c)
    {
        auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(source, colorants[c]));
        auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), colorants[c]));
        auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
        if (!a || !b || !curve)
            return false;
        const double fa[3] = {a->X, a->Y, a->Z}, fb[3] = {b->X, b->Y, b->Z};
        for (int r = 0; r < 3; ++r)
        {
            from[r][c] = fa[r];
            to[r][c] = fb[r];
        }
        for (int v = 0; v < 256; ++v)
            m_linear[c][v] = cmsEvalToneCurveFloat(curve, v / 255.0f) * (encodeSteps - 1);
    }
    double inverse[3][3];
    if (!Invert(to, inverse))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += inverse[r][k] * from[k][c];
            m_matrix[r][c] = float(sum);
        }
    // sRGB's own curve, as its standard defines it (and LittleCMS's sRGB
    // profile holds it): cheaper than inverting the tabulated curve.
    for (int i = 0; i < encodeSteps; ++i)
    {
        const double linear = double(i) / (encodeSteps - 1);
        const double v =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        m_encode[i] = (unsigned char)std::lround(std::clamp(v, 0.0, 1.0) * 255.0);
    }
    m_fast = true;
    return true;
}

void SrgbConverter::Convert(const unsigned char* in, unsigned char* out, size_t count) const
{
    if (!m_fast)
    {
        cmsDoTransform(m_transform.get(), in, out, cmsUInt32Number(count));
        return;
    }
    const float *linR = m_linear[0], *linG = m_linear[1], *linB = m_linear[2];
    const unsigned char* encode = m_encode; // a local: out could alias the tables
    constexpr float top = encodeSteps - 1;
#if defined(__SSE2__)
    // One pixel's three channels in one vector: three times faster here than
    // the scalar code below, whose conversions to integer the compiler cannot
    // vectorise. Same operations in the same order, so the same results.
    const __m128 red = _mm_setr_ps(m_matrix[0][0], m_matrix[1][0], m_matrix[2][0], 0);
    const __m128 green = _mm_setr_ps(m_matrix[0][1], m_matrix[1][1], m_matrix[2][1], 0);
    const __m128 blue = _mm_setr_ps(m_matrix[0][2], m_matrix[1][2], m_matrix[2][2], 0);
    const __m128 zero = _mm_setzero_ps(), highest = _mm_set1_ps(top), half = _mm_set1_ps(0.5f);
    for (size_t i = 0; i < count; ++i, in += 3, out += 3)
    {
        __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(red, _mm_set1_ps(linR[in[0]])),
                                         _mm_mul_ps(green, _mm_set1_ps(linG[in[1]]))),
                              _mm_mul_ps(blue, _mm_set1_ps(linB[in[2]])));
        // Colours outside sRGB's gamut are clipped, as LittleCMS clips them.
        v = _mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), highest), half);
        const __m128i at = _mm_cvttps_epi32(v);
        out[0] = encode[_mm_cvtsi128_si32(at)];
        out[1] = encode[_mm_extract_epi16(at, 2)];
        out[2] = encode[_mm_extract_epi16(at, 4)];
    }
#else
    const float m00 = m_matrix[0][0], m01 = m_matrix[0][1], m02 = m_matrix[0][2];
    const float m10 = m_matrix[1][0], m11 = m_matrix[1][1], m12 = m_matrix[1][2];
    const float m20 = m_matrix[2][0], m21 = m_matrix[2][1], m22 = m_matrix[2][2];
    // 0 first: a NaN from a hostile curve then becomes 0, not undefined.
    auto index = [top](float v) { return int(std::min(std::max(0.0f, v), top) + 0.5f); };
    for (size_t i = 0; i < count; ++i, in += 3, out += 3)
    {
        const float r = linR[in[0]], g = linG[in[1]], b = linB[in[2]];
        const int ro = index(m00 * r + m01 * g + m02 * b);
        const int go = index(m10 * r + m11 * g + m12 * b);
        const int bo = index(m20 * r + m21 * g + m22 * b);
        out[0] = encode[ro];
        out[1] = encode[go];
        out[2] = encode[bo];
    }
#endif
}

// True when the conversion changes no colour by more than rounding: sRGB
// photos carry sRGB profiles, and converting those would only cost time.
bool ChangesNothing(const SrgbConverter& converter, bool grey)
{
    std::vector<unsigned char> in, out;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
            {
                if (grey && (g != r || b != r))
                    continue;
                in.insert(in.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b});
            }
    out.resize(in.size());
    converter.Convert(in.data(), out.data(), in.size() / 3);
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

enum class ProfileVerdict
{
    Convert,
    AsStored, // no profile, sRGB already, or ink values the decoder turned into RGB itself
    Broken,
};

std::atomic<unsigned long> profilesOpened{0};

ProfileVerdict OpenProfile(const std::string& icc, SrgbConverter& converter)
{
    if (icc.empty())
        return ProfileVerdict::AsStored;
    ++profilesOpened;
    Profile source(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!source)
        return ProfileVerdict::Broken;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    // The toolkit's JPEG decoder already turns CMYK into RGB its own way;
    // the profile describes values that are gone.
    if (space == cmsSigCmykData)
        return ProfileVerdict::AsStored;
    if (space != cmsSigRgbData && space != cmsSigGrayData)
        return ProfileVerdict::Broken;
    const bool grey = space == cmsSigGrayData;
    if (!converter.Open(source.get(), grey))
        return ProfileVerdict::Broken;
    return ChangesNothing(converter, grey) ? ProfileVerdict::AsStored : ProfileVerdict::Convert;
}

// ----------------------------------------------------------------------------
// both at once, in tiles, on two threads
// ----------------------------------------------------------------------------

// Square tiles small enough that a tile's source and destination stay in
// the cache while a transpose writes across rows.
constexpr int tileSide = 64;

template <int channels>
void PlaceTile(const unsigned char* in, std::ptrdiff_t inStride, int x0, int y0, int tw, int th,
               unsigned char* out, const Placement& to)
{
    for (int y = 0; y < th; ++y)
    {
        const unsigned char* s = in + y * inStride * channels;
        std::ptrdiff_t d = to.base + x0 * to.stepX + (y0 + y) * to.stepY;
        for (int x = 0; x < tw; ++x, s += channels, d += to.stepX)
            std::memcpy(out + d * channels, s, channels);
    }
}

struct Job
{
    int w, h;
    unsigned char* rgb;
    unsigned char* alpha;           // null without alpha
    unsigned char* masked;          // one byte a pixel, null without a mask to carry
    const SrgbConverter* converter; // null when the colours stay
    Placement to;
    unsigned char* outRgb; // null to work in place (no turn)
    unsigned char* outAlpha;
    unsigned char* outMasked;
};

// Source rows [rowBegin, rowEnd): converted, then placed where the
// orientation puts them.
void RunRows(const Job& job, int rowBegin, int rowEnd)
{
    const std::ptrdiff_t W = job.w;
    if (!job.outRgb)
    {
        // Upright already: convert the rows where they are.
        unsigned char* rows = job.rgb + rowBegin * W * 3;
        job.converter->Convert(rows, rows, size_t(rowEnd - rowBegin) * job.w);
        return;
    }
    // Rows are contiguous in the output unless the picture is transposed:
    // then square tiles; else whole rows, fewer calls. Each band of rows is
    // converted where it is (the source is dropped afterwards) and placed
    // while it is still in the cache.
    const int tw = job.to.Transposes() ? tileSide : job.w;
    for (int y0 = rowBegin; y0 < rowEnd; y0 += tileSide)
    {
        const int th = std::min(tileSide, rowEnd - y0);
        if (job.converter)
        {
            unsigned char* band = job.rgb + y0 * W * 3;
            job.converter->Convert(band, band, size_t(th) * job.w);
        }
        for (int x0 = 0; x0 < job.w; x0 += tw)
        {
            const int cw = std::min(tw, job.w - x0);
            const std::ptrdiff_t at = y0 * W + x0;
            PlaceTile<3>(job.rgb + at * 3, W, x0, y0, cw, th, job.outRgb, job.to);
            if (job.alpha)
                PlaceTile<1>(job.alpha + at, W, x0, y0, cw, th, job.outAlpha, job.to);
            if (job.masked)
                PlaceTile<1>(job.masked + at, W, x0, y0, cw, th, job.outMasked, job.to);
        }
    }
}

std::atomic<bool> threadStartsFail{false};

// Two threads, each with half the rows, cut at a tile boundary: the
// machines this runs on have at least two cores. When no second thread can
// be had (the system's limit on threads reached), this one does it all.
void RunOnTwoThreads(const Job& job)
{
    int middle = (job.h / 2 + tileSide - 1) / tileSide * tileSide;
    middle = std::min(middle, job.h);
    if (middle == 0 || middle == job.h || size_t(job.w) * job.h < 65536)
        return RunRows(job, 0, job.h);
    std::thread other;
    try
    {
        if (threadStartsFail)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        other = std::thread([&job, middle] { RunRows(job, middle, job.h); });
    }
    catch (const std::system_error&)
    {
        return RunRows(job, 0, job.h);
    }
    RunRows(job, 0, middle);
    other.join();
}

// A buffer the image can own; running out of memory for it is exceptional.
unsigned char* Allocate(size_t bytes)
{
    unsigned char* p = AllocatePixels(bytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

// ----------------------------------------------------------------------------
// reading
// ----------------------------------------------------------------------------

PhotoMetadata ReadMetadata(const wxString& path)
{
    try
    {
        QuietExiv2();
        auto image = Exiv2::ImageFactory::open(std::string(path.fn_str()), false);
        if (!image.get())
            return PhotoMetadata();
        if (image->imageType() == Exiv2::ImageType::jpeg)
        {
            // Mapped, not read: only the header's pages are touched.
            Exiv2::BasicIo& io = image->io();
            if (io.open() == 0)
            {
                const Exiv2::byte* data = io.mmap(false);
                const size_t size = data ? size_t(io.size()) : 0;
                if (TooManyIccPieces(*image, data, size))
                {
                    PhotoMetadata metadata = WithoutIcc(data, size);
                    io.munmap();
                    io.close();
                    return metadata;
                }
                io.munmap();
                io.close();
            }
        }
        return ReadFrom(*image);
    }
    catch (...)
    {
        // Exiv2::Error for malformed metadata, std::bad_alloc for a size
        // that does not fit the helper's memory bound: as stored, either way.
        return PhotoMetadata();
    }
}

PhotoMetadata ReadMetadata(const unsigned char* data, size_t size)
{
    try
    {
        QuietExiv2();
        if (size == 0 || size > size_t(std::numeric_limits<long>::max()))
            return PhotoMetadata();
        auto image = Exiv2::ImageFactory::open(data, long(size));
        if (image.get() && TooManyIccPieces(*image, data, size))
            return WithoutIcc(data, size);
        return image.get() ? ReadFrom(*image) : PhotoMetadata();
    }
    catch (...)
    {
        return PhotoMetadata();
    }
}

// ----------------------------------------------------------------------------
// applying
// ----------------------------------------------------------------------------

struct Prepared::Conversion
{
    SrgbConverter converter;
    bool convert = false;
};

Prepared::Prepared(const PhotoMetadata& metadata, const wxString& fileName)
    : m_conversion(new Conversion), m_orientation(metadata.orientation), m_fileName(fileName)
{
    const ProfileVerdict verdict = metadata.profileUnusable
                                       ? ProfileVerdict::Broken
                                       : OpenProfile(metadata.profile, m_conversion->converter);
    if (verdict == ProfileVerdict::Broken)
        wxLogWarning("%s", Messages::Say(Messages::UnusableProfile, fileName));
    m_conversion->convert = verdict == ProfileVerdict::Convert;
}

Prepared::~Prepared() = default;

void Apply(wxImage& image, wxBitmapType decodedAs, const PhotoMetadata& metadata,
           const wxString& fileName)
{
    if (image.IsOk())
        Prepared(metadata, fileName).Apply(image, decodedAs);
}

void Prepared::Apply(wxImage& image, wxBitmapType decodedAs) const
{
    if (!image.IsOk())
        return;
    const wxString& fileName = m_fileName;
    const SrgbConverter& converter = m_conversion->converter;
    const bool convert = m_conversion->convert;
    const int orientation = RemainingOrientation(m_orientation, decodedAs);
    if (!convert && orientation == 1)
        return;

    image.UnShare(); // the pixels change in place: no other image may see that
    const int w = image.GetWidth(), h = image.GetHeight();
    const size_t pixels = size_t(w) * h;
    Job job{};
    job.w = w;
    job.h = h;
    job.rgb = image.GetData();
    job.alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    job.converter = convert ? &converter : nullptr;
    job.to = PlacementFor(orientation, w, h);

    // A mask is a colour, and converting changes colours: remember which
    // pixels were masked, and mask them again with a colour left unused.
    const bool hadMask = image.HasMask();
    unsigned char maskRgb[3] = {image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue()};
    std::vector<unsigned char> masked, outMasked;
    if (hadMask && convert)
    {
        masked.resize(pixels);
        const unsigned char* p = job.rgb;
        for (size_t i = 0; i < pixels; ++i, p += 3)
            masked[i] = p[0] == maskRgb[0] && p[1] == maskRgb[1] && p[2] == maskRgb[2];
        job.masked = masked.data();
    }

    try
    {
        if (orientation == 1)
        {
            job.masked = nullptr; // stays where it is
            RunOnTwoThreads(job);
        }
        else
        {
            std::unique_ptr<unsigned char, decltype(&std::free)> outRgb(Allocate(pixels * 3),
                                                                        &std::free);
            std::unique_ptr<unsigned char, decltype(&std::free)> outAlpha(
                job.alpha ? Allocate(pixels) : nullptr, &std::free);
            if (job.masked)
            {
                outMasked.resize(pixels);
                job.outMasked = outMasked.data();
            }
            job.outRgb = outRgb.get();
            job.outAlpha = outAlpha.get();
            RunOnTwoThreads(job);

            const wxBitmapType type = image.GetType();
            wxImage upright(job.to.width, job.to.height, outRgb.release(), false);
            if (job.alpha)
                upright.SetAlpha(outAlpha.release(), false);
            upright.SetType(type);
            if (hadMask)
                upright.SetMaskColour(maskRgb[0], maskRgb[1], maskRgb[2]);
            image = upright;
            if (job.masked)
                masked.swap(outMasked);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory for the turned copy: the picture as stored is still
        // a picture.
        wxLogWarning("%s", Messages::Say(Messages::NotTurned, fileName));
        return;
    }

    if (convert && image.HasPalette())
        image.SetPalette(wxNullPalette); // the old colours no longer apply
    if (hadMask && convert)
    {
        unsigned char r = maskRgb[0], g = maskRgb[1], b = maskRgb[2];
        image.FindFirstUnusedColour(&r, &g, &b, r, g, b);
        unsigned char* p = image.GetData();
        const size_t n = size_t(image.GetWidth()) * image.GetHeight();
        for (size_t i = 0; i < n; ++i, p += 3)
            if (masked[i])
            {
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        image.SetMaskColour(r, g, b);
    }
}

unsigned long ProfilesOpenedForTesting()
{
    return profilesOpened;
}

void FailThreadStartsForTesting(bool fail)
{
    threadStartsFail = fail;
}

void Apply(const unsigned char* file, size_t size, const wxString& name, wxImage& image)
{
    const wxBitmapType type = image.GetType();
    // Only these carry the metadata; nothing else needs to be read again.
    if (!file ||
        (type != wxBITMAP_TYPE_JPEG && type != wxBITMAP_TYPE_PNG && type != wxBITMAP_TYPE_TIFF))
        return;
    Apply(image, type, ReadMetadata(file, size), wxFileName(name).GetFullName());
}
} // namespace UprightSrgb
