// Writing a picture as AVIF through libheif's AV1 encoder, lossy at the
// JPEG's quality, transparency kept as an alpha image, colour declared as
// sRGB: the smallest of the formats web pages now take.

#ifndef AVIFWRITER_H
#define AVIFWRITER_H

#include <wx/image.h>
#include <wx/stream.h>

#include <string>
#include <utility>
#include <vector>

#include "encode/PixelEncoding.h"

// libheif, and so the helper that opens what the window saved, refuses an
// image wider or taller than this.
constexpr int avifLargestSide = 32768;

// Encodes the pixels into sink at the settings every AVIF of the program
// uses, logging nothing (any thread may call it). The AV1 encoder cannot be
// interrupted: once begun, the encode runs to its end.
EncodeOutcome EncodeAvif(const PixelView& pixels, const ByteSink& sink);

// Encodes the image into out. On failure the reason is in the log, in both
// languages, naming path, and out may hold part of a file.
bool WriteAvif(const wxImage& image, wxOutputStream& out, const wxString& path);

// Encoder parameters, by name and value, that every AVIF save sets after its
// own. None in the program: tests set ones the encoder refuses when it
// starts, to see what the user is told when an encode fails.
std::vector<std::pair<std::string, std::string>>& AvifExtraEncoderParameters();

#endif
