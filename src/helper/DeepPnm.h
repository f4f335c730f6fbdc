// Binary PNM pictures whose samples take two bytes (a maximum value from 256
// to 65535: scanners and raw converters write them). The toolkit's handler
// reads every sample as one byte, and shows such a picture nearly black.
// Runs in the decoding helper only: it reads outside bytes.

#ifndef DEEPPNM_H
#define DEEPPNM_H

#include <wx/image.h>
#include <wx/stream.h>

#include <cstdint>

namespace DeepPnm
{
enum class Result
{
    NotDeep,   // not a two-byte P5 or P6: the toolkit's to read
    Decoded,   // image holds the picture
    EndsEarly, // image holds the picture, its missing part mid grey
    Malformed, // a two-byte PNM whose header cannot be right: problem says why
};

// Reads from the stream's current position; after NotDeep the position is
// anywhere. A picture of more than maxPixels is malformed. Samples become
// bytes rounded to the nearest (value * 255 / maximum).
Result Read(wxInputStream& in, std::uint64_t maxPixels, wxImage& image, wxString& problem);
} // namespace DeepPnm

#endif
