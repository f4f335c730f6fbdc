#include "encode/AvifWriter.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "scale/ScaleMath.h"
#include "encode/WriteEncoded.h"

namespace
{
// The AV1 encoder's speed, 0 (slowest) to 9: at 7 a 12-megapixel photo
// takes about a second and a half on two cores, where its default 6 takes
// nearly twice that for a file no smaller.
constexpr int encoderSpeed = 7;

template <typename T, auto Free> struct Freed
{
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<heif_context, Freed<heif_context, heif_context_free>>;
using Encoder = std::unique_ptr<heif_encoder, Freed<heif_encoder, heif_encoder_release>>;
using Image = std::unique_ptr<heif_image, Freed<heif_image, heif_image_release>>;
using Nclx = std::unique_ptr<heif_color_profile_nclx,
                             Freed<heif_color_profile_nclx, heif_nclx_color_profile_free>>;
using Options = std::unique_ptr<heif_encoding_options,
                                Freed<heif_encoding_options, heif_encoding_options_free>>;

heif_error ToSink(heif_context*, const void* data, size_t size, void* userdata)
{
    const ByteSink& sink = *static_cast<const ByteSink*>(userdata);
    if (sink(data, size))
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                      "write error"};
}

// The image's pixels as libheif takes them: one interleaved plane, RGB or
// RGBA, rows at the plane's own stride.
Image ToHeif(const PixelView& pixels, heif_error& error)
{
    const int w = pixels.width, h = pixels.height;
    const bool alpha = pixels.alpha != nullptr;
    heif_image* made = nullptr;
    error = heif_image_create(w, h, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              &made);
    Image heif(made);
    if (error.code != heif_error_Ok)
        return nullptr;
    error = heif_image_add_plane(made, heif_channel_interleaved, w, h, 8);
    if (error.code != heif_error_Ok)
        return nullptr;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(made, heif_channel_interleaved, &stride);
    const unsigned char* rgb = pixels.rgb;
    const unsigned char* a = pixels.alpha;
    for (int y = 0; y < h; ++y)
    {
        uint8_t* row = plane + size_t(y) * stride;
        if (!alpha)
        {
            std::memcpy(row, rgb + size_t(y) * w * 3, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x, rgb += 3)
        {
            std::memcpy(row + x * 4, rgb, 3);
            row[x * 4 + 3] = *a++;
        }
    }
    return heif;
}

// sRGB by code points: BT.709 primaries, the sRGB curve, full range, and
// the usual BT.601 matrix for the luma and chroma the encoder stores.
Nclx Srgb()
{
    Nclx nclx(heif_nclx_color_profile_alloc());
    if (nclx)
    {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
    }
    return nclx;
}

// Why the encode failed, copied out of libheif's error while the context
// and image whose memory its text lives in still exist; empty on success.
std::string Reason(const heif_error& error)
{
    if (error.code == heif_error_Ok)
        return {};
    return error.message && *error.message ? error.message : "unknown error";
}

std::string Encode(const PixelView& pixels, const ByteSink& sink)
{
    Context context(heif_context_alloc());
    if (!context)
        return "out of memory";
    heif_encoder* found = nullptr;
    heif_error error =
        heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &found);
    Encoder encoder(found);
    if (error.code != heif_error_Ok)
        return Reason(error);
    error = heif_encoder_set_lossy_quality(found, ScaleMath::jpegQuality);
    if (error.code != heif_error_Ok)
        return Reason(error);
    // Parameters that only one AV1 encoder knows: another one goes on at
    // its own settings.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    heif_encoder_set_parameter_integer(found, "speed", encoderSpeed);
    heif_encoder_set_parameter_integer(found, "threads", threads);
    heif_encoder_set_parameter_integer(found, "alpha-quality", ScaleMath::jpegQuality);
    for (const auto& [name, value] : AvifExtraEncoderParameters())
    {
        error = heif_encoder_set_parameter(found, name.c_str(), value.c_str());
        if (error.code != heif_error_Ok)
            return Reason(error);
    }

    Image heif = ToHeif(pixels, error);
    if (!heif)
        return Reason(error);
    Nclx nclx = Srgb();
    Options options(heif_encoding_options_alloc());
    if (!nclx || !options)
        return "out of memory";
    error = heif_image_set_nclx_color_profile(heif.get(), nclx.get());
    if (error.code != heif_error_Ok)
        return Reason(error);
    options->save_alpha_channel = 1;
    options->output_nclx_profile = nclx.get();
    // Without it libheif leaves the colour box out, and a viewer must guess.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    error = heif_context_encode_image(context.get(), heif.get(), found, options.get(), nullptr);
    if (error.code != heif_error_Ok)
        return Reason(error);
    heif_writer writer{1, ToSink};
    return Reason(heif_context_write(context.get(), &writer, const_cast<ByteSink*>(&sink)));
}
} // namespace

std::vector<std::pair<std::string, std::string>>& AvifExtraEncoderParameters()
{
    static std::vector<std::pair<std::string, std::string>> parameters;
    return parameters;
}

EncodeOutcome EncodeAvif(const PixelView& pixels, const ByteSink& sink)
{
    if (pixels.width > avifLargestSide || pixels.height > avifLargestSide)
        return {EncodeOutcome::TooLarge, {}};
    std::string reason = Encode(pixels, sink);
    if (reason.empty())
        return {};
    return {EncodeOutcome::Failed, std::move(reason)};
}

bool WriteAvif(const wxImage& image, wxOutputStream& out, const wxString& path)
{
    return WriteEncoded(image, out, path, "AVIF", avifLargestSide,
                        [](const PixelView& pixels, const ByteSink& sink)
                        { return EncodeAvif(pixels, sink); });
}
