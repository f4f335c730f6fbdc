// Turns a decoded photo upright and into sRGB, the way browsers and photo
// viewers show it: cameras store portraits as landscape pixels with an
// orientation tag, and wide-gamut photos with an embedded colour profile;
// the toolkit's decoders ignore both. Runs in the decoding helper only: it
// reads metadata, which is outside bytes.

#ifndef UPRIGHTSRGB_H
#define UPRIGHTSRGB_H

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>

namespace UprightSrgb
{
// What the metadata says about showing the pixels.
struct PhotoMetadata
{
    int orientation = 1;          // EXIF/TIFF orientation, 1 to 8; 1 is "as stored"
    std::string profile;          // the embedded ICC profile; empty for none
    bool profileUnusable = false; // one is embedded, but cannot be read
};

// The metadata of a file, or of a file's bytes in memory. Anything missing
// or malformed reads as the defaults: never throws.
PhotoMetadata ReadMetadata(const wxString& path);
PhotoMetadata ReadMetadata(const unsigned char* data, size_t size);

// Makes the image upright and sRGB as the metadata says, for an image the
// toolkit decoded as decodedAs (its TIFF decoder applies part of an
// orientation itself). Keeps alpha and mask. A profile that cannot be used
// leaves the colours as stored, with a warning that names the file.
void Apply(wxImage& image, wxBitmapType decodedAs, const PhotoMetadata& metadata,
           const wxString& fileName);

// The metadata's profile opened and its conversion built once, for pictures
// that share them, as an animation's frames do: building the conversion of
// a table profile costs far more than converting a small frame.
class Prepared
{
public:
    // A profile that cannot be used is told of here, once, naming fileName.
    Prepared(const PhotoMetadata& metadata, const wxString& fileName);
    ~Prepared();
    // As Apply above.
    void Apply(wxImage& image, wxBitmapType decodedAs) const;

private:
    struct Conversion;
    std::unique_ptr<Conversion> m_conversion;
    int m_orientation;
    wxString m_fileName;
};

// How many profiles have been opened into a conversion so far: a test's
// seam.
unsigned long ProfilesOpenedForTesting();

// Both steps for a picture just decoded from the file whose bytes are at
// file (nullptr when they could not be had); name is the file's name for
// messages only.
void Apply(const unsigned char* file, size_t size, const wxString& name, wxImage& image);

// Makes every later start of the second thread fail as when the system has
// no thread to give, or, with false, succeed again: a test's seam.
void FailThreadStartsForTesting(bool fail);
} // namespace UprightSrgb

#endif
