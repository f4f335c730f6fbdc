// HEIF and AVIF files made by the tests, through Debian's encoders
// (heif-enc, avifenc) and libheif's own API, and what libheif itself
// decodes from them, for the helper's decode to be judged against.

#ifndef HEIF_FILES_H
#define HEIF_FILES_H

#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// What libheif decodes from a file's primary image at full depth, brought
// to 8 bits two ways: rounded to the nearest, and with the low bits
// dropped (libheif's own conversion). Premultiplied colours are divided by
// their alpha first. bits is the depth decoded; premultiplied whether
// libheif left the colours premultiplied.
struct HeifReference
{
    wxImage rounded;
    wxImage truncated;
    int bits = 0;
    bool premultiplied = false;
};
HeifReference DecodedByLibheif(const wxString& path);

// A HEIC file of photo through libheif's API, stored turned so that the
// container's irot/imir give back orientation (EXIF numbering; 1: none),
// with an EXIF block inside whose orientation is exifOrientation (0: no
// EXIF at all).
void WriteHeicWithOrientations(const wxString& path, const wxImage& photo, int orientation,
                               int exifOrientation);

// An RGB matrix-shaper ICC profile with sRGB's curve: these primaries
// (red, green, blue x and y) and white point.
std::string RgbProfile(const double primaries[6], const double white[2]);
// Display P3 and BT.2020 primaries, D65 white.
extern const double displayP3[6];
extern const double bt2020[6];
extern const double d65[2];

// Writes 16-bit RGB samples (three a pixel, 0 to 65535) as a PNG of 16
// bits a sample, which the encoders read at full depth; false when the
// file cannot be written.
bool WriteDeepPng(const wxString& path, int w, int h, const std::vector<std::uint16_t>& rgb);

#endif
