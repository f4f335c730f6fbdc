/*
 * Turns RGB pixels and a separate alpha plane into lossy WebP through libwebp. EncodeWebp imports
 * the pixels into a picture, then the library calls back into ToSink with encoded bytes and into
 * Progress as it advances, both reaching the caller's functions through the picture's custom
 * pointer. WriteWebp runs the same encode for an image and a stream, leaving the logging to
 * WriteEncoded.
 */
#include "encode/WebpWriter.h"

#include <webp/encode.h>

#include <cstring>
#include <vector>

#include "scale/ScaleMath.h"
#include "encode/WriteEncoded.h"

namespace
{
struct Writing
{
    const ByteSink* sink;
    const std::function<bool()>* keepGoing;
};

int ToSink(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    const Writing& writing = *static_cast<const Writing*>(picture->custom_ptr);
    // False becomes zero, which tells libwebp the write failed: the encode ends with the bad-write
    // error that Reason words as "write error".
    return (*writing.sink)(data, size);
}

int Progress(int, const WebPPicture* picture)
{
    const Writing& writing = *static_cast<const Writing*>(picture->custom_ptr);
    return (*writing.keepGoing)();
}

const char* Reason(WebPEncodingError error)
{
    switch (error)
    {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "write error";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "file larger than 4 GiB";
    default:
        return "encoder error";
    }
}

EncodeOutcome FailedBecause(const char* reason)
{
    return {EncodeOutcome::Failed, reason};
}
} // namespace

static_assert(webpLargestSide == WEBP_MAX_DIMENSION, "the library's own bound");

EncodeOutcome EncodeWebp(const PixelView& pixels, const ByteSink& sink,
                         const std::function<bool()>& keepGoing)
{
    const int w = pixels.width, h = pixels.height;
    if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
        return {EncodeOutcome::TooLarge, {}};

    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return FailedBecause("version mismatch");
    config.quality = float(ScaleMath::jpegQuality);
    // The library's middle effort: a 12-megapixel photo in about a second.
    config.method = 4;
    config.thread_level = 1;
    picture.width = w;
    picture.height = h;
    Writing writing{&sink, &keepGoing};
    picture.writer = ToSink;
    picture.custom_ptr = &writing;
    // Progress calls keepGoing unchecked, and an empty std::function throws when called, so the
    // hook is set only when there is one.
    if (keepGoing)
        picture.progress_hook = Progress;

    bool imported;
    if (pixels.alpha)
    {
        // libwebp takes alpha interleaved; the toolkit keeps it apart.
        std::vector<unsigned char> rgba;
        try
        {
            rgba.resize(size_t(w) * h * 4);
        }
        catch (const std::bad_alloc&)
        {
            // Nothing has been imported yet, so the picture owns no memory to free.
            return FailedBecause("out of memory");
        }
        for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
        {
            // Pixel 2 goes from bytes 6 to 8 to bytes 8 to 10, its alpha to byte 11.
            std::memcpy(&rgba[i * 4], pixels.rgb + i * 3, 3);
            rgba[i * 4 + 3] = pixels.alpha[i];
        }
        // The import copies into the picture's own buffers, so rgba may go at the end of this
        // block, before the encode.
        imported = WebPPictureImportRGBA(&picture, rgba.data(), w * 4);
    }
    else
        imported = WebPPictureImportRGB(&picture, pixels.rgb, w * 3);

    // A no from Progress comes back as the user-abort error and becomes Stopped, without a reason,
    // rather than Failed.
    EncodeOutcome outcome;
    if (!imported)
        outcome = FailedBecause("out of memory");
    else if (!WebPEncode(&config, &picture))
        outcome = picture.error_code == VP8_ENC_ERROR_USER_ABORT
                      ? EncodeOutcome{EncodeOutcome::Stopped, {}}
                      : FailedBecause(Reason(picture.error_code));
    WebPPictureFree(&picture);
    return outcome;
}

bool WriteWebp(const wxImage& image, wxOutputStream& out, const wxString& path)
{
    return WriteEncoded(image, out, path, "WebP", WEBP_MAX_DIMENSION,
                        [](const PixelView& pixels, const ByteSink& sink)
                        { return EncodeWebp(pixels, sink); });
}
