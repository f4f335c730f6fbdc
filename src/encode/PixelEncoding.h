// What the program's own encoders (WebP, AVIF) take and give, apart from any
// window, stream or log: so that the background work that weighs a picture
// and a Save write the very same bytes.

#ifndef PIXELENCODING_H
#define PIXELENCODING_H

#include <cstddef>
#include <functional>
#include <string>

// Pixels as the toolkit keeps them: rows of interleaved RGB, and, when there
// is transparency, one alpha byte a pixel in a plane of its own.
struct PixelView
{
    int width = 0;
    int height = 0;
    const unsigned char* rgb = nullptr;
    const unsigned char* alpha = nullptr; // none: opaque
};

// Takes the file's bytes in order; false stops the encode as a write error.
using ByteSink = std::function<bool(const void* data, size_t size)>;

struct EncodeOutcome
{
    enum Kind
    {
        Done,
        TooLarge, // wider or taller than the format stores
        Failed,   // reason says why, in the encoder's words
        Stopped,  // asked to stop before the end
    };
    Kind kind = Done;
    std::string reason;
};

#endif
