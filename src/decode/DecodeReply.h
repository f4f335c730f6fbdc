// What the decoding helper sends back to the window: whether the picture
// was decoded, the toolkit's messages about it, a note for the status
// bar, the pixels, and an
// animation's composed frames for the preview pane to play. The window
// trusts none of it until it has checked every size against its bounds.

#ifndef DECODEREPLY_H
#define DECODEREPLY_H

#include <wx/image.h>
#include <wx/string.h>

#include "decode/Animation.h"
#include "text/Messages.h"

#include <cstdint>
#include <functional>
#include <string>

namespace DecodeReply
{
// The largest picture the helper may hand back (about 268 megapixels, 1 GiB
// with alpha), and the most text of messages it may send.
constexpr std::int64_t maxPixels = std::int64_t(1) << 28;
constexpr std::uint32_t maxMessageBytes = 64 * 1024;
// The most text of a note for the status bar: one short line.
constexpr std::uint32_t maxNoteBytes = 1024;

struct Reply
{
    bool decoded = false;
    // Not decoded, as asked, because it would have come back whole: no
    // messages, and fullSize holds the size the file declares as stored,
    // 0 x 0 when it declares none.
    bool declined = false;
    wxString messages; // the toolkit's own words, one a line
    wxString note;     // for the status bar: a picture shown, but not whole
    wxImage image;
    // The picture's upright size before any reduction the request allowed:
    // image's own size when it came back whole.
    wxSize fullSize;
    Animation animation; // empty for a still picture
};

// The reply's fixed part. On the wire the RGB bytes of a decoded picture
// follow it, then the alpha bytes when the image has alpha, then the frames.
std::string EncodeHeader(const Reply& reply);
// The frames' fixed part, after the picture's pixels: their count (0 for a
// still picture), then the canvas's width and height and each frame's
// delay. Each frame's RGB bytes and then its alpha bytes follow it, in turn.
std::string EncodeFramesHeader(const Animation& animation);

using ReadExact = std::function<bool(void*, size_t)>;

// Reads a reply through readExact, which fills a buffer with exactly that
// many bytes or returns false. Returns false, with the reason in why (one of
// the Messages::Reply* phrases, or NoMemoryToOpen when this process has no
// room for the picture), for anything malformed: wrong marker, sizes out of
// bounds, a full size smaller than the picture or past the bound, an
// unknown flag, frames past what the pane plays, a short read.
// Frame delays are brought within the bounds of DecoderLimits.
bool Read(const ReadExact& readExact, Reply& reply, Messages::Id& why);

// The number of leading bytes of text, at most limit, that end on a whole
// UTF-8 character.
size_t Utf8Prefix(const char* text, size_t length, size_t limit);
} // namespace DecodeReply

#endif
