// Decoding a picture the user chose in the helper process, so that a
// decoder failing on a malformed file cannot take the window with it.

#ifndef DECODERCLIENT_H
#define DECODERCLIENT_H

#include <wx/image.h>
#include <wx/string.h>

#include "DecoderLimits.h"

#include <functional>

// Called again and again while the helper works; false stops it.
using KeepWaiting = std::function<bool()>;

// Where the helper is: beside the program in a build tree, in the
// program's libexec folder once installed.
wxString DecoderHelperPath();

// Decodes picture in the helper, by content, taking the file's default
// image. On success image holds the pixels and previewFile names the
// lossless copy the helper wrote from previewBase for the preview pane. On
// failure (the file is no picture, damaged or too large, or the helper
// crashed, hung or ran out of its memory, or took longer than timeout
// seconds) the one true cause is in the log and image is untouched. While
// waiting it calls keepWaiting, when given; when that returns false the
// helper is stopped and nothing is logged: the user cancelled.
bool DecodeInHelper(const wxString& picture, const wxString& previewBase, wxImage& image,
                    wxString& previewFile, int timeout = DecoderLimits::wallSeconds,
                    const KeepWaiting& keepWaiting = KeepWaiting());

#endif
