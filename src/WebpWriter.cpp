/*
 * Encodes a wxImage as lossy WebP straight into an output stream. The pixels are imported into a
 * libwebp picture, and the encoder hands its output to a callback that finds the stream through
 * the picture's custom pointer. A false result has already been logged under the given path, and
 * the stream may then hold part of a file.
 */
#include "WebpWriter.h"

#include <wx/log.h>

#include <webp/encode.h>

#include <cstring>
#include <vector>

#include "Messages.h"
#include "ScaleMath.h"

namespace
{
int ToStream(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    wxOutputStream& out = *static_cast<wxOutputStream*>(picture->custom_ptr);
    // A short write returns 0, which makes libwebp stop with VP8_ENC_ERROR_BAD_WRITE, reported as
    // "write error".
    return out.Write(data, size).LastWrite() == size;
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
} // namespace

bool WriteWebp(const wxImage& image, wxOutputStream& out, const wxString& path)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
    {
        wxLogError("%s", Messages::Say(Messages::FormatTooLarge, path, "WebP", WEBP_MAX_DIMENSION));
        return false;
    }

    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
    {
        wxLogError("%s", Messages::Say(Messages::CannotEncode, path, "WebP", "version mismatch"));
        return false;
    }
    config.quality = float(ScaleMath::jpegQuality);
    // The library's middle effort: a 12-megapixel photo in about a second.
    config.method = 4;
    config.thread_level = 1;
    picture.width = w;
    picture.height = h;
    picture.writer = ToStream;
    picture.custom_ptr = &out;

    bool imported;
    if (image.HasAlpha())
    {
        // libwebp takes alpha interleaved; the toolkit keeps it apart.
        std::vector<unsigned char> rgba;
        try
        {
            rgba.resize(size_t(w) * h * 4);
        }
        catch (const std::bad_alloc&)
        {
            wxLogError("%s", Messages::Say(Messages::CannotEncode, path, "WebP", "out of memory"));
            // Nothing is imported yet, so the picture owns no memory to free here.
            return false;
        }
        const unsigned char* rgb = image.GetData();
        const unsigned char* alpha = image.GetAlpha();
        // Pixel 2, for example, takes rgb bytes 6 to 8 into rgba 8 to 10, and alpha[2] into rgba
        // 11.
        for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
        {
            std::memcpy(&rgba[i * 4], rgb + i * 3, 3);
            rgba[i * 4 + 3] = alpha[i];
        }
        // The import copies the pixels into the picture, so rgba may go before the encode runs.
        imported = WebPPictureImportRGBA(&picture, rgba.data(), w * 4);
    }
    else
        imported = WebPPictureImportRGB(&picture, image.GetData(), w * 3);

    // A failed import skips the encode and is reported below as out of memory, without consulting
    // error_code.
    const bool ok = imported && WebPEncode(&config, &picture);
    if (!ok)
        wxLogError("%s", Messages::Say(
                             Messages::CannotEncode, path, "WebP",
                             Reason(imported ? picture.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY)));
    WebPPictureFree(&picture);
    return ok;
}
