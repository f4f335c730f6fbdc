// What the decoding helper sends back to the window: whether the picture
// was decoded, the toolkit's messages about it, the pixels, and whether it
// wrote an animation for the preview pane to play. The window trusts none of it
// until it has checked every size against what it asked for.

#ifndef DECODEREPLY_H
#define DECODEREPLY_H

#include <wx/image.h>
#include <wx/string.h>

#include "Messages.h"

#include <cstdint>
#include <functional>
#include <string>

namespace DecodeReply
{
// The largest picture the helper may hand back (about 268 megapixels, 1 GiB
// with alpha), and the most text of messages it may send.
constexpr std::int64_t maxPixels = std::int64_t(1) << 28;
constexpr std::uint32_t maxMessageBytes = 64 * 1024;

// The copy of the picture that the helper wrote for the preview pane. A
// still picture needs none: the pane shows the pixels of the reply.
enum class PreviewCopy : std::uint32_t
{
    None = 0,     // not written
    Animated = 1, // "<base>.gif": every frame of an animation
};

struct Reply
{
    bool decoded = false;
    wxString messages; // the toolkit's own words, one a line
    wxImage image;
    PreviewCopy preview = PreviewCopy::None;
};

// Where the helper writes a copy of that kind, from the base it was given;
// empty for None.
wxString PreviewPath(const wxString& base, PreviewCopy kind);

// The reply's fixed part. On the wire the RGB bytes of a decoded picture
// follow it, then the alpha bytes when the image has alpha.
std::string EncodeHeader(const Reply& reply);

using ReadExact = std::function<bool(void*, size_t)>;

// Reads a reply through readExact, which fills a buffer with exactly that
// many bytes or returns false. Returns false, with the reason in why (one of
// the Messages::Reply* phrases, or NoMemoryToOpen when this process has no
// room for the picture), for
// anything malformed: wrong marker, sizes out of bounds, an unknown flag or
// preview, a short read.
bool Read(const ReadExact& readExact, Reply& reply, Messages::Id& why);

// The number of leading bytes of text, at most limit, that end on a whole
// UTF-8 character.
size_t Utf8Prefix(const char* text, size_t length, size_t limit);
} // namespace DecodeReply

#endif
