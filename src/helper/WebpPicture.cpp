#include "helper/WebpPicture.h"

#include "helper/AnimationFrames.h"
#include "decode/DecoderLimits.h"
#include "scale/PixelMemory.h"
#include "scale/ScaleMath.h"
#include "helper/UprightSrgb.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{
using AnimationFrames::Unplayed;
using WebpPicture::Outcome;

std::atomic<bool> frameMemoryFails{false};

struct DemuxDeleter
{
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct AnimDecoderDeleter
{
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

struct IncrementalDeleter
{
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

Messages::Id Words(VP8StatusCode status)
{
    switch (status)
    {
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return Messages::WebpUnknownFeature;
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        return Messages::WebpEndsBeforeFirstRow;
    default:
        return Messages::WebpMalformed;
    }
}

// Turns w x h pixels of 4 bytes, straight alpha, held at rgba (from
// malloc), into an image that owns them: the colours moved down to 3 bytes
// in place, the alpha into a buffer of its own, or none when every pixel is
// opaque (an animation's canvas has alpha whatever its frames hold), so
// that nothing saved from it carries an alpha channel for nothing. Frees
// rgba on failure.
bool ToImage(unsigned char* rgba, int w, int h, wxImage& image)
{
    const size_t pixels = size_t(w) * h;
    unsigned char* alpha = AllocatePixels(pixels);
    if (!alpha)
    {
        std::free(rgba);
        return false;
    }
    bool opaque = true;
    // Each pixel moves to a lower address than any later pixel reads.
    for (size_t i = 0; i < pixels; ++i)
    {
        const unsigned char* from = rgba + i * 4;
        unsigned char* to = rgba + i * 3;
        alpha[i] = from[3];
        opaque = opaque && from[3] == 255;
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
    image = wxImage(w, h, rgba, false);
    if (opaque)
        std::free(alpha);
    else
        image.SetAlpha(alpha, false);
    return true;
}

Outcome DecodeStill(const unsigned char* data, size_t size, const WebPBitstreamFeatures& features,
                    wxImage& image, Messages::Id& why)
{
    const int w = features.width, h = features.height;
    const bool hasAlpha = features.has_alpha != 0;
    const int channels = hasAlpha ? 4 : 3;
    const size_t bytes = size_t(w) * h * channels;
    unsigned char* pixels = AllocatePixels(bytes);
    if (!pixels)
        return Outcome::NoMemory;

    // Decoded straight into the image's own memory, incrementally, so that
    // a file that ends early still gives the rows it holds, as a JPEG does.
    WebPDecBuffer buffer;
    WebPInitDecBuffer(&buffer);
    buffer.colorspace = hasAlpha ? MODE_RGBA : MODE_RGB; // straight alpha, not premultiplied
    buffer.is_external_memory = 1;
    buffer.u.RGBA.rgba = pixels;
    buffer.u.RGBA.stride = w * channels;
    buffer.u.RGBA.size = bytes;
    int rows = 0;
    VP8StatusCode status;
    {
        std::unique_ptr<WebPIDecoder, IncrementalDeleter> decoder(WebPINewDecoder(&buffer));
        if (!decoder)
        {
            std::free(pixels);
            return Outcome::NoMemory;
        }
        status = WebPIUpdate(decoder.get(), data, size);
        if (status == VP8_STATUS_OK)
            rows = h;
        else if (status == VP8_STATUS_SUSPENDED)
            WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr);
    }
    WebPFreeDecBuffer(&buffer); // frees nothing of ours: the memory is external
    if (status == VP8_STATUS_OUT_OF_MEMORY)
    {
        std::free(pixels);
        return Outcome::NoMemory;
    }
    if (rows <= 0 || rows > h || (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED))
    {
        std::free(pixels);
        why = Words(status);
        return Outcome::Damaged;
    }
    // The rows the file did not reach: opaque grey, as a JPEG's.
    const size_t done = size_t(rows) * w * channels;
    std::memset(pixels + done, 128, bytes - done);
    if (hasAlpha)
        for (size_t i = done + 3; i < bytes; i += 4)
            pixels[i] = 255;
    if (hasAlpha)
    {
        if (!ToImage(pixels, w, h, image))
            return Outcome::NoMemory;
    }
    else
        image = wxImage(w, h, pixels, false);
    return rows == h ? Outcome::Decoded : Outcome::EndsEarly;
}

// The first frame of an animation alone, on its canvas: all a long or
// large animation shows, and all a truncated one may hold. The canvas
// starts transparent, so whatever the frame's blending it lands as stored.
Outcome FirstFrame(const unsigned char* data, size_t size, wxImage& image, bool& whole,
                   Messages::Id& why)
{
    const WebPData bytes = {data, size};
    WebPDemuxState state;
    Demuxer demux(WebPDemuxPartial(&bytes, &state));
    WebPIterator frame;
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR || !WebPDemuxGetFrame(demux.get(), 1, &frame))
    {
        why = Words(VP8_STATUS_BITSTREAM_ERROR);
        return Outcome::Damaged;
    }
    whole = state == WEBP_DEMUX_DONE;
    const int w = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int h = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const bool fits = frame.complete && w > 0 && h > 0 && frame.x_offset >= 0 &&
                      frame.y_offset >= 0 && frame.x_offset + frame.width <= w &&
                      frame.y_offset + frame.height <= h;
    if (!fits)
    {
        WebPDemuxReleaseIterator(&frame);
        why = Words(VP8_STATUS_NOT_ENOUGH_DATA);
        return Outcome::Damaged;
    }
    const size_t bytesTotal = size_t(w) * h * 4;
    unsigned char* canvas = AllocatePixels(bytesTotal);
    if (!canvas)
    {
        WebPDemuxReleaseIterator(&frame);
        return Outcome::NoMemory;
    }
    std::memset(canvas, 0, bytesTotal);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    const size_t at = (size_t(frame.y_offset) * w + frame.x_offset) * 4;
    config.output.u.RGBA.rgba = canvas + at;
    config.output.u.RGBA.stride = w * 4;
    config.output.u.RGBA.size = bytesTotal - at;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    WebPDemuxReleaseIterator(&frame);
    if (status != VP8_STATUS_OK)
    {
        std::free(canvas);
        if (status == VP8_STATUS_OUT_OF_MEMORY)
            return Outcome::NoMemory;
        why = Words(status);
        return Outcome::Damaged;
    }
    return ToImage(canvas, w, h, image) ? Outcome::Decoded : Outcome::NoMemory;
}

// A composed canvas as one frame the pane plays: 0 where the page shows
// through, 255 elsewhere, partly covered pixels blended onto the white page,
// as the frames of a GIF are.
wxImage Shown(const unsigned char* rgba, int w, int h)
{
    const size_t pixels = size_t(w) * h;
    unsigned char* rgb = frameMemoryFails ? nullptr : AllocatePixels(pixels * 3);
    unsigned char* alpha = AllocatePixels(pixels);
    if (!rgb || !alpha)
    {
        std::free(rgb);
        std::free(alpha);
        throw std::bad_alloc();
    }
    for (size_t i = 0; i < pixels; ++i)
    {
        const unsigned char* c = rgba + i * 4;
        const unsigned a = c[3];
        alpha[i] = a == 0 ? 0 : 255;
        for (int k = 0; k < 3; ++k)
            rgb[i * 3 + k] =
                a == 255 || a == 0
                    ? c[k]
                    : static_cast<unsigned char>((c[k] * a + 255 * (255 - a) + 127) / 255);
    }
    wxImage shown(w, h, rgb, false);
    shown.SetAlpha(alpha, false);
    return shown;
}

// Every frame composed by libwebp (disposal, blending, the canvas), or
// empty when one of them cannot be had. Throws std::bad_alloc.
Animation Frames(const unsigned char* data, size_t size, wxImage& first)
{
    const WebPData bytes = {data, size};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return Animation();
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    AnimDecoder decoder(WebPAnimDecoderNew(&bytes, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count < 2)
        return Animation();
    const int w = int(info.canvas_width), h = int(info.canvas_height);
    Animation frames;
    frames.reserve(info.frame_count);
    int before = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get()))
    {
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            return Animation();
        if (frames.empty())
        {
            unsigned char* copy = AllocatePixels(size_t(w) * h * 4);
            if (!copy)
                throw std::bad_alloc();
            std::memcpy(copy, canvas, size_t(w) * h * 4);
            if (!ToImage(copy, w, h, first))
                throw std::bad_alloc();
        }
        const long delay = AnimationFrames::FrameDelay(long(timestamp) - before);
        before = timestamp;
        frames.push_back(
            {Shown(canvas, w, h), int(std::min(delay, long(DecoderLimits::maxFrameDelayMs)))});
    }
    if (frames.size() != info.frame_count)
        return Animation();
    return frames;
}

// The colour profile, from the file's own chunk rather than through
// Exiv2's reading of the whole file, which drops it when the chunk holds no
// profile: here that one is handed on, to be found unusable and told of.
// An EXIF orientation is left alone: browsers show a WebP as stored
// (reading only its profile chunk), and a page's picture must look the same
// here as there.
UprightSrgb::PhotoMetadata Metadata(const unsigned char* data, size_t size)
{
    UprightSrgb::PhotoMetadata metadata;
    const WebPData bytes = {data, size};
    Demuxer demux(WebPDemuxPartial(&bytes, nullptr));
    if (!demux)
        return metadata;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk))
    {
        // WebP's pixels are RGB whatever the profile says: one for grey or
        // ink values (its colour space at bytes 16 to 19) would turn a
        // colour picture grey or wrong, so it cannot be used.
        const bool rgb =
            chunk.chunk.size >= 20 && std::memcmp(chunk.chunk.bytes + 16, "RGB ", 4) == 0;
        if (rgb)
            metadata.profile.assign(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                    chunk.chunk.size);
        metadata.profileUnusable = !rgb;
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return metadata;
}

// Whether the animation may play, from what its chunks declare: an
// animation of one frame is a still picture, and one whose frames cannot be
// counted is damaged.
Unplayed Plays(const WebpPicture::Declared& declared)
{
    if (declared.frames == 0)
        return Unplayed::Damaged;
    if (!ScaleMath::FitsShown(int(declared.width), int(declared.height)))
        return Unplayed::TooLarge;
    if (declared.frames > DecoderLimits::maxAnimationFrames ||
        std::uint64_t(declared.frames) * declared.width * declared.height >
            DecoderLimits::animationBudget)
        return Unplayed::TooLong;
    return Unplayed::Plays;
}

Outcome Decoded(const unsigned char* data, size_t size, const WebpPicture::Declared& declared,
                wxImage& image, Animation& animation, Unplayed& unplayed, Messages::Id& why)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK)
    {
        why = Words(status);
        return Outcome::Damaged;
    }
    if (!features.has_animation)
        return DecodeStill(data, size, features, image, why);
    unplayed = Plays(declared);
    if (unplayed == Unplayed::Plays && declared.frames >= 2)
    {
        // Out of memory for the frames is one more reason for the still
        // picture, not for failing the Open.
        try
        {
            animation = Frames(data, size, image);
            unplayed = animation.empty() ? Unplayed::Damaged : Unplayed::Plays;
        }
        catch (const std::bad_alloc&)
        {
            animation.clear();
            unplayed = Unplayed::TooLarge;
        }
        if (!animation.empty())
            return Outcome::Decoded;
        image = wxImage();
    }
    // The still first frame: the animation is too long or too large to
    // play, its frames cannot all be had, or the file ends early.
    bool whole = false;
    const Outcome first = FirstFrame(data, size, image, whole, why);
    return first == Outcome::Decoded && !whole ? Outcome::EndsEarly : first;
}
} // namespace

namespace WebpPicture
{
bool Recognised(const unsigned char* data, size_t size)
{
    return data && size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
           std::memcmp(data + 8, "WEBP", 4) == 0;
}

Declared Declare(const unsigned char* data, size_t size)
{
    Declared declared;
    WebPBitstreamFeatures features;
    if (!Recognised(data, size) || WebPGetFeatures(data, size, &features) != VP8_STATUS_OK ||
        features.width <= 0 || features.height <= 0)
        return declared;
    declared.readable = true;
    declared.width = std::uint32_t(features.width);
    declared.height = std::uint32_t(features.height);
    declared.animated = features.has_animation != 0;
    if (declared.animated)
    {
        // Counted from the chunks alone: nothing is decoded.
        const WebPData bytes = {data, size};
        Demuxer demux(WebPDemux(&bytes));
        declared.frames = demux ? WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) : 0;
    }
    return declared;
}

Outcome Decode(const unsigned char* data, size_t size, const Declared& declared,
               const wxString& name, wxImage& image, Animation& animation, Unplayed& unplayed,
               Messages::Id& why)
{
    Outcome outcome;
    unplayed = Unplayed::Plays;
    try
    {
        outcome = Decoded(data, size, declared, image, animation, unplayed, why);
    }
    catch (const std::bad_alloc&)
    {
        image = wxImage();
        animation.clear();
        return Outcome::NoMemory;
    }
    if (outcome != Outcome::Decoded && outcome != Outcome::EndsEarly)
    {
        image = wxImage();
        animation.clear();
        return outcome;
    }
    // The profile applied as to a JPEG's, the orientation never; the frames
    // are converted alike, and a profile that cannot be used is told of
    // once, for the picture. The conversion is built once: rebuilt for each
    // of a long animation's frames it would cost more than all their pixels.
    const UprightSrgb::Prepared upright(Metadata(data, size), wxFileName(name).GetFullName());
    upright.Apply(image, wxBITMAP_TYPE_INVALID);
    wxLogNull quiet;
    for (AnimationFrame& frame : animation)
        upright.Apply(frame.picture, wxBITMAP_TYPE_INVALID);
    return outcome;
}

void FailFrameMemoryForTesting(bool fail)
{
    frameMemoryFails = fail;
}
} // namespace WebpPicture
