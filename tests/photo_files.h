// Photos as cameras and editors write them, made by the tests: seeded
// photo-like content, an orientation tag, an embedded colour profile.

#ifndef PHOTO_FILES_H
#define PHOTO_FILES_H

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/string.h>

#include <string>
#include <vector>

// Smooth gradients, hard-edged shapes and noise from seed; each corner a
// different saturated block of corner x corner pixels, so that any turn or
// mirror shows.
wxImage SeededPhoto(int w, int h, unsigned seed, int corner = 6);

// The colour of the corner blocks: 0 top left, 1 top right, 2 bottom left,
// 3 bottom right.
wxColour CornerColour(int corner);

// What a viewer shows for pixels stored with this orientation, made with
// the toolkit's own turns and mirrors.
wxImage Upright(const wxImage& stored, int orientation);

// How a JPEG written by libjpeg itself is laid out: what the toolkit's
// encoder cannot choose.
enum class JpegLayout
{
    Sub420,
    Sub444,
    Progressive,
    Grey,
    Cmyk // inverted, as Adobe's programs write it
};
// Writes samples (one a pixel for Grey, four for Cmyk, three otherwise) as a
// JPEG of that layout and quality with libjpeg; false when the file cannot
// be made.
bool WriteLibjpeg(const wxString& path, int w, int h, JpegLayout layout,
                  const std::vector<unsigned char>& samples, int quality = 90);

// Tags a JPEG or TIFF file with an orientation through Exiv2.
void TagOrientation(const wxString& path, int orientation);
// A PNG file's bytes with an eXIf chunk holding this orientation.
std::string PngWithExifChunk(const std::string& png, int orientation);

// Embeds an ICC profile in a JPEG or TIFF file through Exiv2, in a PNG
// file as an iCCP chunk.
void EmbedProfile(const wxString& path, const std::string& icc);

// Colord's and icc-profiles-free's files.
std::string ProfileFile(const char* path);
// A table-based (not matrix) profile that swaps red and green.
std::string SwappingTableProfile();
// Pixels converted from sRGB into profile, as an editor saves them, and
// back, by LittleCMS.
wxImage ConvertedFromSrgb(const wxImage& image, const std::string& profile);
wxImage ConvertedToSrgb(const wxImage& image, const std::string& profile);

// Mean and largest per-channel difference of two images of one size.
struct Difference
{
    double mean;
    int largest;
};
Difference Compare(const wxImage& a, const wxImage& b);

void WriteBytes(const wxString& path, const std::string& bytes);

#endif
