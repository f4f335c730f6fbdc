// What the decoding helper sends back to the window: whether the picture
// was decoded, the toolkit's messages about it, the pixels, and which
// lossless copy for the preview pane it wrote. The window trusts none of it
// until it has checked every size against what it asked for.

#ifndef DECODEREPLY_H
#define DECODEREPLY_H

#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>

namespace DecodeReply
{
// The largest picture the helper may hand back (about 268 megapixels, 1 GiB
// with alpha), and the most text of messages it may send.
constexpr std::int64_t maxPixels = std::int64_t(1) << 28;
constexpr std::uint32_t maxMessageBytes = 64 * 1024;

// The copy of the picture that the helper wrote for the preview pane.
enum class PreviewCopy : std::uint32_t
{
    None = 0,     // not written
    Pnm = 1,      // "<base>.pnm": opaque, one frame (the fastest to read back)
    Png = 2,      // "<base>.png": with transparency
    Animated = 3, // "<base>.gif": every frame of an animation
};

struct Reply
{
    bool decoded = false;
    wxString messages; // the toolkit's own words, one a line
    wxImage image;
    PreviewCopy preview = PreviewCopy::None;
};

// The file name extension of a preview copy ("pnm", "png", "gif").
wxString PreviewExtension(PreviewCopy kind);
// Where the helper writes a copy of that kind, from the base it was given.
inline wxString PreviewPath(const wxString& base, PreviewCopy kind)
{
    return base + "." + PreviewExtension(kind);
}

// The reply's fixed part. On the wire the RGB bytes follow it, except when
// pixelsInCopy says the PNM copy holds them, and then the alpha bytes when
// the image has alpha.
std::string EncodeHeader(const Reply& reply, bool pixelsInCopy);

using ReadExact = std::function<bool(void*, size_t)>;
// Fills rgb with the width * height * 3 bytes of the PNM copy, which must be
// exactly what the toolkit writes for a picture of that size.
using ReadCopyPixels = std::function<bool(void* rgb, int width, int height)>;

// Reads a reply through readExact, which fills a buffer with exactly that
// many bytes or returns false; readCopyPixels takes the RGB bytes from the
// PNM copy when the reply says it holds them. Returns false, with the
// reason in why, for anything malformed: wrong marker, sizes out of bounds,
// a short read.
bool Read(const ReadExact& readExact, const ReadCopyPixels& readCopyPixels, Reply& reply,
          wxString& why);

// The number of leading bytes of text, at most limit, that end on a whole
// UTF-8 character.
size_t Utf8Prefix(const char* text, size_t length, size_t limit);
} // namespace DecodeReply

#endif
