// The size a picture file declares in its header, read without decoding
// it, so that the helper can refuse a picture too large to hold before a
// decoder allocates it. Only the formats the toolkit decodes whose header
// states the size plainly; anything else is left to the decode.

#ifndef PICTURESIZE_H
#define PICTURESIZE_H

#include <cstddef>
#include <cstdint>

namespace PictureSize
{
struct Declared
{
    // "PNG", "JPEG", ... or nullptr when the format is not one read here or
    // the header is too damaged to tell a size.
    const char* format = nullptr;
    // The picture the toolkit's decode hands back (a GIF's first frame, an
    // icon file's largest image). Numbers too large for 32 bits are held
    // at UINT32_MAX.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A GIF's frames and the canvas the decoder lays them on (the logical
    // screen, grown to the first frame); 1 and width x height otherwise.
    std::uint32_t frames = 1;
    std::uint64_t canvasPixels = 0;

    std::uint64_t Pixels() const { return std::uint64_t(width) * height; }
};

// What the bytes of a whole file, or of its beginning, declare.
Declared FromBytes(const unsigned char* data, std::size_t size);
// The same for an open file, read where the walk through its headers leads
// (its offset stays where it was); only a regular file is read.
Declared FromDescriptor(int fd);
// The same for a file on disk, opened here.
Declared FromFile(const char* path);
} // namespace PictureSize

#endif
