// A JPEG decoded smaller than it is stored, by libjpeg's own DCT scaling:
// for a caller that shrinks the picture anyway, a half, a quarter or an
// eighth of the pixels cost a fraction of the full decode, and scaled on to
// half of that size or less they give what the full decode would. Runs in
// the decoding helper only: it reads outside bytes.

#ifndef REDUCEDJPEG_H
#define REDUCEDJPEG_H

#include <wx/image.h>

#include <cstddef>
#include <cstdint>

#include "decode/DecodeRequest.h"

namespace ReducedJpeg
{
// The largest of libjpeg's reductions (2, 4 or 8) that keeps a picture of
// this upright size within what reduction allows, and divides both its
// sides; 1 when none does. A side that is no multiple of the reduction
// ends in a pixel that stands for part of a block only: scaled on, the
// whole picture would shift by a fraction of a pixel, more than a level on
// every hard edge. Cameras write sides that are multiples of 8.
int Denominator(int uprightWidth, int uprightHeight, const DecodeRequest::Reduction& reduction);

// The size libjpeg makes of a side at 1/denominator.
inline int ReducedSide(std::uint32_t side, int denominator)
{
    return int((std::uint64_t(side) + std::uint64_t(denominator) - 1) / std::uint64_t(denominator));
}

// Decodes the JPEG in data at 1/denominator of its stored size, as stored
// (neither turned nor converted). False, with image untouched, for anything
// the full decode is to handle instead: no JPEG, a progressive one, CMYK or
// another colour space than grey, YCbCr or RGB, more than maxPixels at full
// size, and any
// error or warning of libjpeg, so that a damaged or truncated file gets
// the full decode's words for it. stored gets the full size as stored, as
// libjpeg read it.
bool Decode(const unsigned char* data, size_t size, int denominator, std::uint64_t maxPixels,
            wxImage& image, wxSize& stored);
} // namespace ReducedJpeg

#endif
