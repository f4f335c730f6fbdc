// WebP pictures, still and animated, decoded by libwebp from the file's
// bytes in memory. The size the file declares is read first, without
// decoding, so that the helper refuses a picture past its bound before any
// pixel is allocated.

#ifndef WEBPPICTURE_H
#define WEBPPICTURE_H

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/Animation.h"
#include "helper/AnimationFrames.h"
#include "text/Messages.h"

namespace WebpPicture
{
// Whether the bytes begin as a WebP file does: "RIFF", a size, "WEBP".
bool Recognised(const unsigned char* data, size_t size);

struct Declared
{
    bool readable = false;               // false: the header is too damaged to tell a size
    std::uint32_t width = 0, height = 0; // the canvas of an animation
    bool animated = false;
    std::uint32_t frames = 1; // an animation's frames; 0 when they cannot be counted
};

// What the headers declare, read without decoding pixels.
Declared Declare(const unsigned char* data, size_t size);

enum class Outcome
{
    Decoded,
    EndsEarly, // decoded as far as the file goes: the rest is filled in
    Damaged,   // why says how: one of Messages' Webp* phrases
    NoMemory,
};

// Decodes the picture, straight (not premultiplied) alpha kept, none when
// every pixel is opaque, and for an animation within
// DecoderLimits::animationBudget and maxAnimationFrames also its frames
// composed on the canvas as a player shows them; past those bounds, shown
// larger than the pane plays, or with a frame that cannot be had, the still
// first frame alone, and unplayed says why. The colour profile is applied to
// the picture and to every frame as to a JPEG's; an EXIF orientation is not
// (browsers show a WebP as stored); a profile that cannot be used is logged
// as a warning naming name.
Outcome Decode(const unsigned char* data, size_t size, const Declared& declared,
               const wxString& name, wxImage& image, Animation& animation,
               AnimationFrames::Unplayed& unplayed, Messages::Id& why);

// Makes every later composed frame find no memory, or, with false, find it
// again: a test's seam.
void FailFrameMemoryForTesting(bool fail);
} // namespace WebpPicture

#endif
