// What the decoding helper reads of a JPEG's structure itself, besides its
// decoder and Exiv2: whether the file ends before its end marker, and the
// pieces its colour profile is cut into. Runs in the helper only: it reads
// outside bytes.

#ifndef JPEGSEGMENTS_H
#define JPEGSEGMENTS_H

#include <wx/stream.h>

#include <cstddef>
#include <string>

namespace JpegSegments
{
// Whether the JPEG read from the stream's current position stops before its
// end-of-image marker: the toolkit's decoder then shows the rest grey, and
// says nothing. False for what does not begin as a JPEG.
bool EndsEarly(wxInputStream& in);

// A profile comes in at most this many pieces: each names their count in
// one byte.
constexpr size_t maxIccPieces = 255;

// The APP2 markers in the JPEG that may carry a piece of an ICC profile:
// never fewer than the pieces Exiv2 joins, however the segments are laid
// out or named.
size_t IccPieces(const unsigned char* data, size_t size);

// The JPEG's first Exif segment before its first scan, between a start and
// an end marker, and no other: what its orientation is read from when its
// profile is left aside. No longer than a segment, however long the header.
std::string HeaderWithoutIcc(const unsigned char* data, size_t size);
} // namespace JpegSegments

#endif
