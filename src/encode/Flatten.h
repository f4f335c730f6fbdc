// Laying a picture on white for the formats that cannot keep transparency:
// a transparent logo saved as JPEG would otherwise show whatever colour
// happens to hide under its transparent pixels, usually black, where a web
// page behind it is white.

#ifndef FLATTEN_H
#define FLATTEN_H

#include <wx/image.h>

// Whether the writer for this format keeps alpha or a mask.
bool KeepsTransparency(wxBitmapType type);

// The picture laid on white, without alpha or mask, options kept; the
// picture itself (shared, not copied) when it has no transparency. The
// picture given is never changed.
wxImage OnWhite(const wxImage& image);

#endif
