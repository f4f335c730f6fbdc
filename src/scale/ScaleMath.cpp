/*
 * Computes target sizes, percentages and labels in truncating integer arithmetic, without touching
 * pixels. The functions returning a Target pass their 64-bit sides through Checked, which alone
 * decides between a usable size, an empty one and a refusal. Preview bounds are worked out
 * separately, in floating point, by ShownSize. Nothing here keeps state, so calls may come in any
 * order.
 */
#include "scale/ScaleMath.h"

#include <wx/filename.h>

#include <algorithm>
#include <cmath>

namespace ScaleMath
{
namespace
{
Target Checked(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return {Target::Empty};
    // The side tests come first: they cap the product at 65500 * 65500, well within 64 bits.
    if (width > maxSide || height > maxSide || width * height > maxPixels)
        return {Target::TooLarge};
    return {Target::Pixels, int(width), int(height)};
}
} // namespace

Target WidthSize(int sourceWidth, int sourceHeight, int width)
{
    if (sourceWidth <= 0)
        return {Target::Empty};
    // Multiplying before dividing keeps the proportion: 4000 x 3000 at width 500 gives 375. A
    // 10000 x 10 source gives height 0, hence Empty.
    const std::int64_t height = std::int64_t(sourceHeight) * width / sourceWidth;
    return Checked(width, height);
}

Target WebSize(int sourceWidth, int sourceHeight)
{
    return WidthSize(sourceWidth, sourceHeight, webWidth);
}

bool CanZoomIn(int width, int height)
{
    return width < zoomInLimit && height < zoomInLimit;
}

Target ZoomInSize(int width, int height)
{
    const std::int64_t w = std::int64_t(width) * 3 / 2, h = std::int64_t(height) * 3 / 2;
    return Checked(w, h);
}

Target ZoomOutSize(int width, int height)
{
    // A side of 1 truncates to 0, so zooming out far enough ends in Empty.
    const std::int64_t w = std::int64_t(width) * 2 / 3, h = std::int64_t(height) * 2 / 3;
    return Checked(w, h);
}

Target PercentSize(int sourceWidth, int sourceHeight, int percent)
{
    const std::int64_t w = std::int64_t(sourceWidth) * percent / percentBase;
    const std::int64_t h = std::int64_t(sourceHeight) * percent / percentBase;
    return Checked(w, h);
}

int PercentOf(int workingWidth, int sourceWidth)
{
    if (sourceWidth <= 0)
        return 0;
    const std::int64_t p = std::int64_t(workingWidth) * percentBase / sourceWidth;
    return p > INT32_MAX ? INT32_MAX : int(p);
}

void ShownSize(int width, int height, int& shownWidth, int& shownHeight)
{
    double factor = 1.0;
    if (width > maxShownSide)
        factor = std::min(factor, double(maxShownSide) / width);
    if (height > maxShownSide)
        factor = std::min(factor, double(maxShownSide) / height);
    // The area shrinks by the factor squared, hence the square root: 10000 x 10000 gets about
    // 0.819.
    if (double(width) * height * factor * factor > double(maxShownPixels))
        factor = std::min(factor, std::sqrt(double(maxShownPixels) / (double(width) * height)));
    if (factor >= 1.0)
    {
        shownWidth = width;
        shownHeight = height;
        return;
    }
    // Rounded down, so that the bound holds whatever the rounding.
    shownWidth = std::max(1, std::min(maxShownSide, int(width * factor)));
    // A thin picture keeps a visible side: 100000 x 2 scales to height 0.66, raised to 1.
    shownHeight = std::max(1, std::min(maxShownSide, int(height * factor)));
}

bool FitsShown(int width, int height)
{
    int shownWidth, shownHeight;
    ShownSize(width, height, shownWidth, shownHeight);
    return shownWidth == width && shownHeight == height;
}

wxString KbText(wxULongLong bytes)
{
    if (bytes == wxInvalidSize)
        return "0";
    return (bytes / 1024).ToString();
}
} // namespace ScaleMath
