/*
 * Turns separately stored colour planes into interleaved RGB samples, with alpha going to a buffer
 * of its own. ToRgb8 and ToRgb16 differ only in sample type and top value; both pass through
 * Dispatch, which picks the sample widths, to Convert, which works row by row through lookup
 * tables. That path checks nothing itself, so Usable must have accepted the planes first: depths
 * become shifts and divisors, strides become pointers.
 */
#include "helper/PlanarPixels.h"

#include <algorithm>
#include <vector>

namespace PlanarPixels
{
namespace
{
template <typename Sample> const Sample* Row(const Plane& plane, int y)
{
    // The stride counts bytes, so it is applied before the cast.
    return reinterpret_cast<const Sample*>(plane.data + plane.stride * y);
}

// Each value of bits bits to an output sample from 0 to top, rounded to the
// nearest; values past the depth (malformed) are the top.
template <typename Out> std::vector<Out> Table(int bits, unsigned top)
{
    const unsigned most = (1u << bits) - 1;
    // One entry for every value the sample type can hold, 256 or 65536, so a raw sample cannot
    // index past the end.
    std::vector<Out> table(size_t(1) << (bits > 8 ? 16 : 8), Out(top));
    // Adding most / 2 rounds: 512 of 10 bits to a top of 255 gives (130560 + 511) / 1023 = 128.
    for (unsigned v = 0; v <= most; ++v)
        table[v] = Out((std::uint64_t(v) * top + most / 2) / most);
    return table;
}

template <typename Sample, typename AlphaSample, typename Out>
void Convert(const Planes& p, Out* rgb, unsigned char* alpha, unsigned outTop)
{
    const int w = p.green.width, h = p.green.height;
    const bool grey = !p.red.data || !p.blue.data;
    const std::vector<Out> out = Table<Out>(p.bits, outTop);
    const std::vector<unsigned char> alpha8 =
        p.alpha.data ? Table<unsigned char>(p.alphaBits, 255) : std::vector<unsigned char>();
    const unsigned colourTop = (1u << p.bits) - 1;
    const unsigned alphaTop = (1u << p.alphaBits) - 1;
    for (int y = 0; y < h; ++y)
    {
        const Sample* g = Row<Sample>(p.green, y);
        const Sample* r = grey ? g : Row<Sample>(p.red, y);
        const Sample* b = grey ? g : Row<Sample>(p.blue, y);
        const AlphaSample* a = p.alpha.data ? Row<AlphaSample>(p.alpha, y) : nullptr;
        // Without an alpha plane the alpha buffer is left unwritten.
        if (!a)
        {
            // The common case, a table lookup a sample.
            for (int x = 0; x < w; ++x, rgb += 3)
            {
                rgb[0] = out[r[x]];
                rgb[1] = out[g[x]];
                rgb[2] = out[b[x]];
            }
            continue;
        }
        for (int x = 0; x < w; ++x, rgb += 3)
        {
            // Clamped before the division below, which works on samples within their depth.
            unsigned c[3] = {std::min<unsigned>(r[x], colourTop),
                             std::min<unsigned>(g[x], colourTop),
                             std::min<unsigned>(b[x], colourTop)};
            const unsigned v = std::min<unsigned>(a[x], alphaTop);
            if (alpha)
                *alpha++ = alpha8[v];
            // Full alpha needs no division and zero alpha gives black. At 8 bits, 64 under alpha
            // 128 becomes (16320 + 64) / 128 = 128; a colour above its alpha is capped at the top.
            if (p.premultiplied && v < alphaTop)
                for (unsigned& s : c) // to the colour's depth, rounded
                    s = v == 0 ? 0
                               : unsigned(std::min<std::uint64_t>(
                                     colourTop, (std::uint64_t(s) * alphaTop + v / 2) / v));
            for (int k = 0; k < 3; ++k)
                rgb[k] = out[c[k]];
        }
    }
}

template <typename Out> void Dispatch(const Planes& p, Out* rgb, unsigned char* alpha, unsigned top)
{
    // Alpha may differ in depth from the colours, so its width is chosen separately.
    const bool deepAlpha = p.alpha.data && p.alphaBits > 8;
    if (p.bits > 8)
        deepAlpha ? Convert<std::uint16_t, std::uint16_t>(p, rgb, alpha, top)
                  : Convert<std::uint16_t, std::uint8_t>(p, rgb, alpha, top);
    else
        deepAlpha ? Convert<std::uint8_t, std::uint16_t>(p, rgb, alpha, top)
                  : Convert<std::uint8_t, std::uint8_t>(p, rgb, alpha, top);
}
} // namespace

bool Usable(const Planes& p)
{
    const int w = p.green.width, h = p.green.height;
    const auto fits = [w, h](const Plane& plane, int bits)
    {
        return plane.data && plane.width == w && plane.height == h &&
               plane.stride >= std::ptrdiff_t(w) * (bits > 8 ? 2 : 1);
    };
    // Red or blue alone is not grey: the absent one then fails fits.
    const bool grey = !p.red.data && !p.blue.data;
    return w > 0 && h > 0 && p.bits >= 8 && p.bits <= 16 && fits(p.green, p.bits) &&
           (grey || (fits(p.red, p.bits) && fits(p.blue, p.bits))) &&
           (!p.alpha.data || (p.alphaBits >= 1 && p.alphaBits <= 16 && fits(p.alpha, p.alphaBits)));
}

void ToRgb8(const Planes& planes, unsigned char* rgb, unsigned char* alpha)
{
    Dispatch(planes, rgb, alpha, 255);
}

void ToRgb16(const Planes& planes, std::uint16_t* rgb, unsigned char* alpha)
{
    Dispatch(planes, rgb, alpha, 65535);
}
} // namespace PlanarPixels
