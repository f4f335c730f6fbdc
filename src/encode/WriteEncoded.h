// A picture written through one of the program's own encoders into the
// stream a save places, the user told why when it cannot be.

#ifndef WRITEENCODED_H
#define WRITEENCODED_H

#include <wx/image.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <functional>

#include "encode/PixelEncoding.h"

using PixelEncoder = std::function<EncodeOutcome(const PixelView&, const ByteSink&)>;

// Encodes the image into out. On failure the reason is in the log, in both
// languages, naming path and the format (a picture wider or taller than
// largestSide, or the encoder's own words), and out may hold part of a file.
bool WriteEncoded(const wxImage& image, wxOutputStream& out, const wxString& path,
                  const wxString& format, int largestSide, const PixelEncoder& encode);

#endif
