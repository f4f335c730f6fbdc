// HEIF pictures (HEIC photos, AVIF) in the decoding helper, through
// libheif: recognised by their content, held to the pixel bound by the size
// the container declares before anything is decoded, and handed back as the
// file means them: its primary image, grids composed, the container's
// rotation, mirror and crop applied, 8 bits a sample, alpha straight, and
// colours in sRGB.

#ifndef HEIFPICTURE_H
#define HEIFPICTURE_H

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace HeifPicture
{
// Loads what libheif needs before the helper is confined: its decoders are
// built in, but it sets them up on first use.
void Prepare();

// True when the bytes begin as a file of HEIF's family (HEIC, AVIF and
// their kin, by any of its brands); whether libheif can decode it, its
// reading tells.
bool Recognise(const unsigned char* data, size_t size);

// Whether the declared size is within what the helper may hand back; when
// not, the refusal goes into cause.
using WithinBound = std::function<bool(std::uint32_t width, std::uint32_t height, wxString& cause)>;

// Decodes the file whose bytes are at data, name being its name for
// messages only. On failure cause holds one line, in both languages, that
// names why. On success note holds what the status bar should say of the
// picture (that it is HDR, shown as stored); a colour profile that cannot
// be used is warned of in the log, as for the toolkit's formats.
bool Decode(const unsigned char* data, size_t size, const wxString& name,
            const WithinBound& withinBound, wxImage& image, wxString& cause, wxString& note);
} // namespace HeifPicture

#endif
