#include "helper/PictureSize.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PictureSize
{
namespace
{
// Every read is bounds-checked against the file's length: an offset taken
// from the file is never trusted further than that.
class Source
{
public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes at offset at, or false.
    virtual bool Read(std::uint64_t at, void* out, std::size_t n) = 0;

    bool Has(std::uint64_t at, std::uint64_t n) const { return at <= Size() && n <= Size() - at; }
    bool U8(std::uint64_t at, std::uint32_t& v)
    {
        unsigned char b;
        if (!Read(at, &b, 1))
            return false;
        v = b;
        return true;
    }
    // Unsigned integers of n bytes (n <= 8), little- or big-endian.
    bool Uint(std::uint64_t at, int n, bool bigEndian, std::uint64_t& v)
    {
        unsigned char b[8];
        if (n < 1 || n > 8 || !Read(at, b, std::size_t(n)))
            return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint64_t(b[bigEndian ? n - 1 - i : i]) << (8 * i);
        return true;
    }
    bool Le16(std::uint64_t at, std::uint32_t& v) { return Narrow(at, 2, false, v); }
    bool Be16(std::uint64_t at, std::uint32_t& v) { return Narrow(at, 2, true, v); }
    bool Le32(std::uint64_t at, std::uint32_t& v) { return Narrow(at, 4, false, v); }
    bool Be32(std::uint64_t at, std::uint32_t& v) { return Narrow(at, 4, true, v); }
    bool Starts(std::uint64_t at, const char* text)
    {
        const std::size_t n = std::strlen(text);
        char b[16];
        return n <= sizeof b && Read(at, b, n) && std::memcmp(b, text, n) == 0;
    }

private:
    bool Narrow(std::uint64_t at, int n, bool big, std::uint32_t& v)
    {
        std::uint64_t wide;
        if (!Uint(at, n, big, wide))
            return false;
        v = std::uint32_t(wide);
        return true;
    }
};

class MemorySource : public Source
{
public:
    MemorySource(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t at, void* out, std::size_t n) override
    {
        if (!Has(at, n))
            return false;
        if (n)
            std::memcpy(out, m_data + at, n);
        return true;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

// Reads through a window of the file, so that walking a GIF's many small
// blocks costs one system call per window, not per block.
class FileSource : public Source
{
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t at, void* out, std::size_t n) override
    {
        if (!Has(at, n))
            return false;
        unsigned char* p = static_cast<unsigned char*>(out);
        while (n > 0)
        {
            if (at < m_start || at >= m_start + m_filled)
            {
                m_start = at;
                m_filled = 0;
                const std::size_t want = std::size_t(std::min<std::uint64_t>(window, m_size - at));
                while (m_filled < want)
                {
                    const ssize_t got = ::pread(m_fd, m_buffer + m_filled, want - m_filled,
                                                off_t(m_start + m_filled));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        return false;
                    m_filled += std::size_t(got);
                }
            }
            const std::size_t take = std::min<std::size_t>(n, std::size_t(m_start + m_filled - at));
            std::memcpy(p, m_buffer + (at - m_start), take);
            p += take;
            at += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr std::size_t window = 64 * 1024;
    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_start = 0;
    std::size_t m_filled = 0;
    unsigned char m_buffer[window];
};

Declared Sized(const char* format, std::uint64_t width, std::uint64_t height)
{
    Declared d;
    if (width == 0 || height == 0)
        return d; // nothing to bound: the decoder says what is wrong
    d.format = format;
    d.width = std::uint32_t(std::min<std::uint64_t>(width, UINT32_MAX));
    d.height = std::uint32_t(std::min<std::uint64_t>(height, UINT32_MAX));
    d.canvasPixels = d.Pixels();
    return d;
}

const char pngSignature[] = "\x89PNG\r\n\x1a\n";

bool PngSize(Source& s, std::uint64_t at, std::uint32_t& width, std::uint32_t& height)
{
    // The signature, then the IHDR chunk: length, type, width, height.
    return s.Starts(at, pngSignature) && s.Starts(at + 12, "IHDR") && s.Be32(at + 16, width) &&
           s.Be32(at + 20, height);
}

Declared Png(Source& s)
{
    std::uint32_t w, h;
    return PngSize(s, 0, w, h) ? Sized("PNG", w, h) : Declared();
}

Declared Jpeg(Source& s)
{
    // Markers from the start of the image to the first frame header (SOFn),
    // each segment skipped by its length; no scan is read.
    std::uint64_t at = 2;
    for (int segments = 0; segments < 100000; ++segments)
    {
        std::uint32_t b;
        if (!s.U8(at, b) || b != 0xFF)
            return Declared();
        std::uint32_t marker = 0xFF;
        while (marker == 0xFF) // fill bytes
            if (!s.U8(++at, marker))
                return Declared();
        ++at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length follows
        if (marker == 0xD9 || marker == 0xDA)
            return Declared(); // image or scan before any frame header
        std::uint32_t length;
        if (!s.Be16(at, length) || length < 2)
            return Declared();
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            std::uint32_t h, w;
            // Precision, then height and width. A height of 0 is given later
            // (DNL): the decode then tells.
            if (length < 7 || !s.Be16(at + 3, h) || !s.Be16(at + 5, w))
                return Declared();
            return Sized("JPEG", w, h);
        }
        at += length;
    }
    return Declared();
}

Declared Bmp(Source& s)
{
    std::uint32_t header, w, h;
    if (!s.Le32(14, header))
        return Declared();
    if (header == 12) // OS/2 core header: 16-bit sizes
        return s.Le16(18, w) && s.Le16(20, h) ? Sized("BMP", w, h) : Declared();
    if (header < 16 || !s.Le32(18, w) || !s.Le32(22, h))
        return Declared();
    // Negative heights are top-down rows; a negative width is damage.
    const std::int32_t sw = std::int32_t(w), sh = std::int32_t(h);
    if (sw <= 0 || sh == INT32_MIN)
        return Declared();
    return Sized("BMP", std::uint64_t(sw), std::uint64_t(sh < 0 ? -sh : sh));
}

// One number of a PNM header after whitespace and comment lines.
bool PnmNumber(Source& s, std::uint64_t& at, std::uint64_t& value)
{
    const std::uint64_t end = std::min<std::uint64_t>(s.Size(), 64 * 1024);
    std::uint32_t c = 0;
    for (;;)
    {
        if (at >= end || !s.U8(at, c))
            return false;
        if (c == '#')
        {
            while (c != '\n' && c != '\r')
                if (++at >= end || !s.U8(at, c))
                    return false;
        }
        else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            break;
        ++at;
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    while (c >= '0' && c <= '9')
    {
        value = std::min<std::uint64_t>(value * 10 + (c - '0'), UINT32_MAX + std::uint64_t(1));
        if (++at >= s.Size() || !s.U8(at, c))
            break;
    }
    return true;
}

Declared Pnm(Source& s)
{
    std::uint64_t at = 2, w, h;
    return PnmNumber(s, at, w) && PnmNumber(s, at, h) ? Sized("PNM", w, h) : Declared();
}

Declared Pcx(Source& s)
{
    std::uint32_t xmin, ymin, xmax, ymax;
    if (!s.Le16(4, xmin) || !s.Le16(6, ymin) || !s.Le16(8, xmax) || !s.Le16(10, ymax) ||
        xmax < xmin || ymax < ymin)
        return Declared();
    return Sized("PCX", xmax - xmin + 1, ymax - ymin + 1);
}

// The toolkit's own test for a TGA, which has no signature: a colour map
// type of 0 or 1, an image type it knows, a usual depth.
bool LooksLikeTga(Source& s)
{
    std::uint32_t mapType, imageType, depth;
    return s.U8(1, mapType) && s.U8(2, imageType) && s.U8(16, depth) && mapType <= 1 &&
           imageType != 0 && imageType != 32 && imageType != 33 &&
           (depth == 8 || depth == 16 || depth == 24 || depth == 32);
}

Declared Tga(Source& s)
{
    std::uint32_t w, h;
    return s.Le16(12, w) && s.Le16(14, h) ? Sized("TGA", w, h) : Declared();
}

Declared Tiff(Source& s)
{
    std::uint32_t byteOrder, version;
    if (!s.Le16(0, byteOrder) || (byteOrder != 0x4949 && byteOrder != 0x4D4D))
        return Declared();
    const bool big = byteOrder == 0x4D4D;
    std::uint64_t v;
    if (!s.Uint(2, 2, big, v))
        return Declared();
    version = std::uint32_t(v);
    // Classic TIFF: 4-byte offsets, 12-byte entries; BigTIFF: 8 and 20.
    const bool bigTiff = version == 43;
    if (version != 42 && !bigTiff)
        return Declared();
    const int offsetBytes = bigTiff ? 8 : 4;
    const int countBytes = bigTiff ? 8 : 2;
    const std::uint64_t entryBytes = bigTiff ? 20 : 12;
    std::uint64_t ifd, entries;
    if (!s.Uint(bigTiff ? 8 : 4, offsetBytes, big, ifd) || !s.Uint(ifd, countBytes, big, entries) ||
        entries > 65535)
        return Declared();
    std::uint64_t width = 0, height = 0;
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        const std::uint64_t entry = ifd + std::uint64_t(countBytes) + i * entryBytes;
        std::uint64_t tag, type;
        if (!s.Uint(entry, 2, big, tag) || !s.Uint(entry + 2, 2, big, type))
            return Declared();
        if (tag != 256 && tag != 257)
            continue;
        // The value sits in the entry itself, left-justified.
        const int valueBytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        std::uint64_t value;
        if (valueBytes == 0 || valueBytes > offsetBytes ||
            !s.Uint(entry + 4 + std::uint64_t(offsetBytes), valueBytes, big, value))
            return Declared();
        (tag == 256 ? width : height) = value;
    }
    return Sized("TIFF", width, height);
}

Declared Gif(Source& s)
{
    std::uint32_t screenW, screenH, flags;
    if (!s.Le16(6, screenW) || !s.Le16(8, screenH) || !s.U8(10, flags))
        return Declared();
    std::uint64_t at = 13;
    if (flags & 0x80)
        at += 3 * (2u << (flags & 7)); // global colour table
    // The blocks up to the trailer: each frame's descriptor is read, its
    // data skipped by the lengths of its sub-blocks.
    auto skipSubBlocks = [&s](std::uint64_t& pos)
    {
        std::uint32_t n;
        do
        {
            if (!s.U8(pos, n))
                return false;
            pos += 1 + n;
        } while (n != 0);
        return true;
    };
    std::uint32_t frames = 0, firstW = 0, firstH = 0;
    std::uint32_t type;
    while (frames < UINT32_MAX && s.U8(at, type) && type != ';')
    {
        if (type == '!')
        {
            at += 2;
            if (!skipSubBlocks(at))
                break;
        }
        else if (type == ',')
        {
            std::uint32_t w, h, local;
            if (!s.Le16(at + 5, w) || !s.Le16(at + 7, h) || !s.U8(at + 9, local))
                break;
            if (frames == 0)
            {
                firstW = w;
                firstH = h;
            }
            ++frames;
            at += 10;
            if (local & 0x80)
                at += 3 * (2u << (local & 7));
            at += 1; // the LZW code size
            if (!skipSubBlocks(at))
                break;
        }
        else
            break; // what the decoder takes for the end
    }
    if (frames == 0)
        return Declared();
    // Before 89a the decoder reads the first frame only.
    if (!s.Starts(3, "89a"))
        frames = 1;
    Declared d = Sized("GIF", firstW, firstH);
    if (!d.format)
        return d;
    d.frames = frames;
    // The decoder grows the canvas to the first frame's size.
    d.canvasPixels = std::uint64_t(std::max(screenW, firstW)) * std::max(screenH, firstH);
    return d;
}

// An icon or cursor file: a directory of images, each a PNG or a DIB. The
// directory's own sizes stop at 256, so each image's header is read.
Declared Icon(Source& s, const char* format)
{
    std::uint32_t count;
    if (!s.Le16(4, count) || count == 0)
        return Declared();
    Declared largest;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint64_t entry = 6 + 16 * std::uint64_t(i);
        std::uint32_t dirW, dirH, offset;
        if (!s.U8(entry, dirW) || !s.U8(entry + 1, dirH) || !s.Le32(entry + 12, offset))
            break;
        std::uint64_t w = dirW ? dirW : 256, h = dirH ? dirH : 256;
        std::uint32_t pngW, pngH, dib, dibW, dibH;
        if (PngSize(s, offset, pngW, pngH))
        {
            w = pngW;
            h = pngH;
        }
        else if (s.Le32(offset, dib) && dib >= 40 && s.Le32(offset + 4, dibW) &&
                 s.Le32(offset + 8, dibH) && std::int32_t(dibW) > 0 && std::int32_t(dibH) > 0)
        {
            // The height counts the colour rows and the mask rows.
            w = dibW;
            h = dibH / 2;
        }
        const Declared one = Sized(format, w, h);
        if (one.format && (!largest.format || one.Pixels() > largest.Pixels()))
            largest = one;
    }
    return largest;
}

Declared Probe(Source& s)
{
    // The toolkit's order of trial, and like the toolkit, a format whose
    // header does not hold together gives way to the next that matches: a
    // TGA may begin as a cursor file does.
    std::uint32_t b0, b1, b2 = 0xFF, b3 = 0xFF;
    if (!s.U8(0, b0) || !s.U8(1, b1))
        return Declared();
    s.U8(2, b2);
    s.U8(3, b3);
    const bool icon = b0 == 0 && b1 == 0 && b3 == 0 && (b2 == 1 || b2 == 2);
    Declared d;
    if (b0 == 'B' && b1 == 'M')
        d = Bmp(s);
    if (!d.format && s.Starts(0, pngSignature))
        d = Png(s);
    if (!d.format && b0 == 0xFF && b1 == 0xD8)
        d = Jpeg(s);
    if (!d.format &&
        (s.Starts(0, "II*") || s.Starts(0, "MM\0*") || s.Starts(0, "II+") || s.Starts(0, "MM\0+")))
        d = Tiff(s);
    if (!d.format && s.Starts(0, "GIF"))
        d = Gif(s);
    if (!d.format && b0 == 'P' && b1 >= '1' && b1 <= '6')
        d = Pnm(s);
    if (!d.format && b0 == 0x0A)
        d = Pcx(s);
    if (!d.format && icon)
        d = Icon(s, b2 == 1 ? "ICO" : "CUR");
    // An animated cursor's frames are small icons: left to the decoder.
    if (!d.format && !s.Starts(0, "RIFF") && LooksLikeTga(s))
        d = Tga(s);
    return d;
}
} // namespace

Declared FromBytes(const unsigned char* data, std::size_t size)
{
    MemorySource s(data, size);
    return Probe(s);
}

Declared FromDescriptor(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return Declared();
    FileSource s(fd, std::uint64_t(st.st_size));
    return Probe(s);
}

Declared FromFile(const char* path)
{
    // Non-blocking, so that a named pipe does not hold the probe.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Declared();
    const Declared d = FromDescriptor(fd);
    ::close(fd);
    return d;
}
} // namespace PictureSize
