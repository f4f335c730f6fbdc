// The arithmetic behind the size commands and the labels: target sizes,
// percentages and file sizes in whole kilobytes. Products are formed in 64
// bits, so a huge source can never wrap around into a plausible size.

#ifndef SCALEMATH_H
#define SCALEMATH_H

#include <wx/longlong.h>
#include <wx/string.h>

#include <cstdint>

namespace ScaleMath
{
constexpr int webWidth = 500;
constexpr int zoomInLimit = 4000; // no Zoom In once a side is this long
constexpr int percentBase = 100;
constexpr int sliderMax = 200;
// The quality of every JPEG the program writes: the preview and a save.
constexpr int jpegQuality = 90;
// libjpeg refuses wider or taller pictures, and every rescale is stored as a
// JPEG to be previewed.
constexpr int maxSide = 65500;
// A bound on the pixels of one rescale, so that a thin source made web size
// cannot ask for more memory than a desktop has (4 bytes a pixel with alpha:
// 2 GiB here).
constexpr std::int64_t maxPixels = std::int64_t(1) << 29;

// What the preview pane shows at natural size. X pixmaps stop at 32767
// pixels a side, and the server refuses (which ends a GTK program) any
// pixmap it cannot allocate. 64 Mi pixels is a 256 MiB pixmap, beside the
// same again in the client's image: every camera photo up to 64 megapixels
// shows as it is, and larger ones are shown reduced.
constexpr int maxShownSide = 32767;
constexpr std::int64_t maxShownPixels = std::int64_t(1) << 26;

// What a size command asks of the rescale.
struct Target
{
    enum Kind
    {
        Pixels,   // a picture of width x height
        Empty,    // a side of 0: the working image becomes empty
        TooLarge, // beyond the program's limits: refused, nothing changes
    };
    Kind kind = Empty;
    int width = 0, height = 0; // set for Pixels only

    bool operator==(const Target& o) const
    {
        return kind == o.kind && width == o.width && height == o.height;
    }
};

// width pixels wide, the height in proportion to the source.
Target WidthSize(int sourceWidth, int sourceHeight, int width);
// 500 pixels wide, the height in proportion to the source.
Target WebSize(int sourceWidth, int sourceHeight);
// The working size times 1.5 and divided by 1.5, truncated.
Target ZoomInSize(int width, int height);
Target ZoomOutSize(int width, int height);
bool CanZoomIn(int width, int height);
// The source size times percent / 100, truncated.
Target PercentSize(int sourceWidth, int sourceHeight, int percent);
// The working width as a whole percentage of the source width, truncated.
int PercentOf(int workingWidth, int sourceWidth);

// The largest size within the preview's bound with the picture's
// proportions, each side at least 1; the size itself when it fits.
void ShownSize(int width, int height, int& shownWidth, int& shownHeight);
// Whether a picture of that size may be shown at its natural size.
bool FitsShown(int width, int height);

// A byte count as whole kilobytes, remainder dropped, as plain digits; "0"
// for the toolkit's invalid-size marker (a file whose size cannot be read).
wxString KbText(wxULongLong bytes);
} // namespace ScaleMath

#endif
