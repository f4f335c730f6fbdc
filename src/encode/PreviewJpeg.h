// The preview of a rescale: the picture stored as a JPEG file, and that
// JPEG decoded again, which is what the pane shows. The encoder runs on a
// thread of its own and the decoder reads its bytes as they come, so the
// decode hides behind the encode instead of following it. Needs no window.

#ifndef PREVIEWJPEG_H
#define PREVIEWJPEG_H

#include <wx/image.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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

// A test's seam into the decoder's side alone: jpeg handed to it through
// the encoder's output by another thread, in steps of these sizes, each once
// the decoder has read all before it and sleeps again (the rest after the
// last step); then the end. The picture decoded, how often the decoder slept
// for more, and whether it once failed to wake or, unless it was done, to
// sleep again within seconds.
struct SteppedFeed
{
    wxImage shown;
    int waits = 0;
    bool stalled = false;
};
SteppedFeed DecodeFedInSteps(const std::string& jpeg, const std::vector<size_t>& steps);

// How many more bytes the decoder sleeps for at a time.
size_t PreviewDecoderBatch();

#endif
