// What the window asks of the decoding helper: one message on a socket of
// packets, holding the picture's open descriptor and the name the helper
// uses in its messages. The helper never opens anything by name: the
// window has chosen and opened the file, and the name is only words.

#ifndef DECODEREQUEST_H
#define DECODEREQUEST_H

#include <cstddef>
#include <string>

namespace DecodeRequest
{
enum class Kind : char
{
    Decode = 'D',
    // What a confined helper is refused and holds, as text, instead of a
    // picture: for the tests of the confinement.
    ReportConfinement = 'R',
};

// Longer than any name a file can have, in any encoding.
constexpr std::size_t maxNameBytes = 16 * 1024;

// How small the picture may come back, for a caller that shrinks it anyway:
// a decoder's own reduction (a JPEG's DCT scaling) is far cheaper than the
// full decode, and no worse once the result is scaled to half of it or
// less. The upright result stays at least minWidth pixels wide and at least
// minPercent percent of the full width. The default asks for the picture
// whole, as the window's Open does.
struct Reduction
{
    int minWidth = 0;
    int minPercent = 100;
    // An animation's frames are composed only when wanted: the first frame
    // is the picture.
    bool frames = true;
    // Wanted whole, the picture is decoded whole, with no reduction tried:
    // the caller asks so once told that it does not reduce. Otherwise one
    // that cannot be reduced is not decoded: the helper answers with its
    // size alone, so that the caller can hold back other work before it
    // asks for the whole picture.
    bool whole = true;

    bool operator==(const Reduction& o) const
    {
        return minWidth == o.minWidth && minPercent == o.minPercent && frames == o.frames &&
               whole == o.whole;
    }
};

// A picture reduced by a decoder's own scaling is its full upright size
// divided by 1, 2, 4 or 8, rounded up, the same on both sides: from a
// helper, any other size is no answer to a reduction asked.
bool IsReductionOf(int width, int height, int fullWidth, int fullHeight);

struct Request
{
    Kind kind = Kind::Decode;
    Reduction reduction;
    std::string name; // for messages only
    int picture = -1; // owned by whoever received it
};

// Sends one request on a SOCK_SEQPACKET socket, the descriptor passed along
// (SCM_RIGHTS). False, with errno set, when the helper does not take it.
bool Send(int socket, Kind kind, const std::string& name, int picture,
          const Reduction& reduction = Reduction());

// Receives one request. False at the end of input, and for anything that
// is not one whole request with exactly one descriptor and a reduction
// within bounds; any descriptor that came with it is closed then.
bool Receive(int socket, Request& request);
} // namespace DecodeRequest

#endif
