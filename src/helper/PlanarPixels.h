// A decoded picture as libheif 1.15 hands it out at full depth, one plane
// a channel (red, green and blue, or grey; alpha perhaps), made into the
// toolkit's interleaved samples: rounded to 8 bits, or widened to 16 bits
// for a signal whose light is still to be mapped; premultiplied colours
// divided by their alpha. Asking libheif for its planes rather than for
// interleaved samples saves it a conversion of every pixel. Numbers only:
// no window, no file.

#ifndef PLANARPIXELS_H
#define PLANARPIXELS_H

#include <cstddef>
#include <cstdint>

namespace PlanarPixels
{
struct Plane
{
    const unsigned char* data = nullptr; // null: the plane is absent
    std::ptrdiff_t stride = 0;           // bytes from row to row
    int width = 0, height = 0;
};

struct Planes
{
    // Red, green and blue; or grey alone (green holds it, red and blue
    // absent).
    Plane red, green, blue;
    // Alpha; absent: opaque.
    Plane alpha;
    int bits = 8;      // of the colour planes: 8 a byte, 9 to 16 two bytes
    int alphaBits = 8; // likewise
    // Colours multiplied by their alpha: divided back.
    bool premultiplied = false;
};

// Whether the planes fit together: each of the green plane's size, strides
// that hold a row, depths of 8 to 16 bits.
bool Usable(const Planes& planes);

// The picture (the green plane's size) as 8-bit RGB, three bytes a pixel,
// each sample rounded to the nearest; alpha, when the planes hold one and
// alpha is not null, into alpha (a byte a pixel, straight).
void ToRgb8(const Planes& planes, unsigned char* rgb, unsigned char* alpha);
// The same at 16 bits a sample (the full range of 0 to 65535).
void ToRgb16(const Planes& planes, std::uint16_t* rgb, unsigned char* alpha);
} // namespace PlanarPixels

#endif
