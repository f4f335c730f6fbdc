// The preview of a rescale: the picture stored as a JPEG file, and that
// JPEG decoded again, which is what the pane shows. The encoder runs on a
// thread of its own and the decoder reads its bytes as they come, so the
// decode hides behind the encode instead of following it. Needs no window.

#ifndef PREVIEWJPEG_H
#define PREVIEWJPEG_H

#include <wx/image.h>

#include <functional>

// Stores picture (its alpha and mask are ignored, as the JPEG writer does)
// at path as a JPEG, with the quality and resolution the picture's options
// give, and returns that JPEG decoded; an invalid image when it could not
// be encoded, written whole or decoded. meanwhile, when given, runs on the
// calling thread while the encoder works. Logs nothing.
wxImage StorePreviewJpeg(const wxImage& picture, const wxString& path,
                         const std::function<void()>& meanwhile = {});

#endif
