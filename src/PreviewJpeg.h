// The preview of a rescale: the picture stored as a JPEG file, and that
// JPEG decoded again, which is what the pane shows. The encoder runs on a
// thread of its own and the decoder reads its bytes as they come, so the
// decode hides behind the encode instead of following it. Needs no window.

#ifndef PREVIEWJPEG_H
#define PREVIEWJPEG_H

#include <wx/image.h>

#include <functional>

struct StoredPreview
{
    wxImage shown;        // the JPEG decoded again; invalid unless written
    bool written = false; // the file holds the whole JPEG
    int error = 0;        // why not: errno of the write, ENOMEM when no JPEG could be made
                          // (a file that could not be written is left as it was)
};

// Stores picture (its alpha and mask are ignored, as the JPEG writer does)
// at path as a JPEG, with the quality and resolution the picture's options
// give, and decodes that JPEG again. meanwhile, when given, runs on the
// calling thread while the encoder works; it must leave picture alone.
// Logs nothing.
StoredPreview StorePreviewJpeg(const wxImage& picture, const wxString& path,
                               const std::function<void()>& meanwhile = {});

#endif
