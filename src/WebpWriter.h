// Writing a picture as WebP, lossy at the JPEG's quality, transparency kept
// as an alpha channel: what web pages now serve in place of JPEG and PNG.

#ifndef WEBPWRITER_H
#define WEBPWRITER_H

#include <wx/image.h>
#include <wx/stream.h>

// Encodes the image into out. On failure the reason is in the log, in both
// languages, naming path, and out may hold part of a file.
bool WriteWebp(const wxImage& image, wxOutputStream& out, const wxString& path);

#endif
