/*
 * Hands an image's pixel buffers, uncopied, to the encoder the caller passes, with a sink that
 * feeds the stream, and turns the outcome into a success flag and, on failure, one logged message.
 */
#include "encode/WriteEncoded.h"

#include <wx/log.h>

#include "text/Messages.h"

bool WriteEncoded(const wxImage& image, wxOutputStream& out, const wxString& path,
                  const wxString& format, int largestSide, const PixelEncoder& encode)
{
    const PixelView pixels{image.GetWidth(), image.GetHeight(), image.GetData(),
                           image.HasAlpha() ? image.GetAlpha() : nullptr};
    // A short write makes the sink return false, which is how a full disk reaches the encoder.
    const EncodeOutcome outcome = encode(pixels, [&out](const void* data, size_t size)
                                         { return out.Write(data, size).LastWrite() == size; });
    if (outcome.kind == EncodeOutcome::TooLarge)
        wxLogError("%s", Messages::Say(Messages::FormatTooLarge, path, format, largestSide));
    else if (outcome.kind != EncodeOutcome::Done)
        wxLogError("%s", Messages::Say(Messages::CannotEncode, path, format,
                                       wxString::FromUTF8(outcome.reason)));
    return outcome.kind == EncodeOutcome::Done;
}
