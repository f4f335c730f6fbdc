// The program's own high-quality rescale: the toolkit's result, several
// times faster. Needs no window.

#ifndef SCALEENGINE_H
#define SCALEENGINE_H

#include <wx/image.h>

namespace ScaleEngine
{
// What wxImage::Scale(width, height, wxIMAGE_QUALITY_HIGH) gives, within one
// level in every channel: box averaging when both sides shrink, the toolkit's
// B-spline otherwise, colours weighted by alpha, the same edges; the mask
// colour carried over, and the source itself for its own size. Its working
// memory grows with the new width, never with the source's. Rows are spread over a pool of threads
// that lives as long as the program.
wxImage Scale(const wxImage& source, int width, int height);

// How many threads share the work (the caller included).
int Threads();
} // namespace ScaleEngine

#endif
