// Writing a picture as WebP, lossy at the JPEG's quality, transparency kept
// as an alpha channel: what web pages now serve in place of JPEG and PNG.

#ifndef WEBPWRITER_H
#define WEBPWRITER_H

#include <wx/image.h>
#include <wx/stream.h>

#include "encode/PixelEncoding.h"

// The largest side a WebP file holds.
constexpr int webpLargestSide = 16383;

// Encodes the pixels into sink at the settings every WebP of the program
// uses, logging nothing (any thread may call it). keepGoing, when given, is
// asked as the encode goes on: false stops it.
EncodeOutcome EncodeWebp(const PixelView& pixels, const ByteSink& sink,
                         const std::function<bool()>& keepGoing = {});

// Encodes the image into out. On failure the reason is in the log, in both
// languages, naming path, and out may hold part of a file.
bool WriteWebp(const wxImage& image, wxOutputStream& out, const wxString& path);

#endif
