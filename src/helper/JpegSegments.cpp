#include "helper/JpegSegments.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace JpegSegments
{
namespace
{
// The stream through a buffer, byte by byte or skipping ahead.
class Reader
{
public:
    explicit Reader(wxInputStream& in) : m_in(in) {}

    bool Byte(unsigned char& b)
    {
        if (m_at == m_end && !Fill())
            return false;
        b = m_buffer[m_at++];
        return true;
    }

    bool Skip(size_t n)
    {
        while (n > 0)
        {
            if (m_at == m_end && !Fill())
                return false;
            const size_t k = std::min(n, m_end - m_at);
            m_at += k;
            n -= k;
        }
        return true;
    }

    // On to the next 0xFF, or false at the end.
    bool ToMarkerByte()
    {
        for (;;)
        {
            if (m_at == m_end && !Fill())
                return false;
            const void* found = std::memchr(m_buffer + m_at, 0xFF, m_end - m_at);
            if (found)
            {
                m_at = size_t(static_cast<const unsigned char*>(found) - m_buffer);
                return true;
            }
            m_at = m_end;
        }
    }

private:
    bool Fill()
    {
        m_in.Read(m_buffer, sizeof m_buffer);
        m_end = m_in.LastRead();
        m_at = 0;
        return m_end > 0;
    }

    wxInputStream& m_in;
    unsigned char m_buffer[65536];
    size_t m_at = 0, m_end = 0;
};

bool Standalone(unsigned char marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

bool IsJpeg(const unsigned char* data, size_t size)
{
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

const char iccName[] = "ICC_PROFILE";
constexpr size_t iccNameLength = sizeof iccName - 1;

// Exiv2 takes for a piece of the profile any APP2 marker whose segment's
// data begins with these eleven letters, whatever follows them.
bool IsIccPiece(const unsigned char* at, size_t left)
{
    return left >= 4 + iccNameLength && at[0] == 0xFF && at[1] == 0xE2 &&
           std::memcmp(at + 4, iccName, iccNameLength) == 0;
}

bool IsExif(const unsigned char* at, size_t length)
{
    static const char id[] = "Exif\0"; // and a second NUL
    return at[1] == 0xE1 && length >= 2 + 2 + sizeof id && std::memcmp(at + 4, id, sizeof id) == 0;
}

// The first segment before the first scan holding Exif, walked as Exiv2
// walks: bytes other than 0xFF between segments skipped, every marker but a
// scan or the end followed by a length. Its start and length, or a length
// of 0.
std::pair<size_t, size_t> FirstExif(const unsigned char* data, size_t size)
{
    size_t at = 2;
    for (;;)
    {
        while (at < size && data[at] != 0xFF)
            ++at;
        while (at + 1 < size && data[at + 1] == 0xFF)
            ++at;
        if (at + 4 > size || data[at + 1] == 0xDA || data[at + 1] == 0xD9)
            return {0, 0};
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2)
            return {0, 0};
        if (IsExif(data + at, length + 2))
            return {at, length + 2};
        at += length + 2;
    }
}
} // namespace

bool EndsEarly(wxInputStream& in)
{
    Reader read(in);
    unsigned char first, second;
    if (!read.Byte(first) || !read.Byte(second) || first != 0xFF || second != 0xD8)
        return false;
    // Segments by their lengths; within a scan, markers are the 0xFF bytes
    // not followed by a stuffed 0 or a restart. What is neither is skipped
    // up to the next marker, as the decoder does.
    for (;;)
    {
        unsigned char marker = 0xFF;
        if (!read.ToMarkerByte())
            return true;
        while (marker == 0xFF)
            if (!read.Byte(marker))
                return true;
        if (marker == 0xD9)
            return false;
        if (marker == 0x00 || Standalone(marker))
            continue;
        unsigned char high, low;
        if (!read.Byte(high) || !read.Byte(low))
            return true;
        const size_t length = size_t(high) << 8 | low;
        if (length >= 2 && !read.Skip(length - 2))
            return true;
    }
}

size_t IccPieces(const unsigned char* data, size_t size)
{
    if (!IsJpeg(data, size))
        return 0;
    // Every place in the bytes Exiv2 could take for a piece, wherever its
    // walk over the segments goes: counting more than it joins only leaves
    // a profile aside, counting fewer lets it join without a bound.
    size_t pieces = 0;
    const unsigned char* end = data + size;
    for (const unsigned char* at = data + 2; end - at >= 4 + std::ptrdiff_t(iccNameLength);)
    {
        // By the name, which is rare, rather than by 0xFF, which a hostile
        // file may repeat throughout.
        const void* name = ::memmem(at + 4, size_t(end - at - 4), iccName, iccNameLength);
        if (!name)
            break;
        at = static_cast<const unsigned char*>(name) - 4;
        pieces += IsIccPiece(at, size_t(end - at));
        ++at;
    }
    return pieces;
}

std::string HeaderWithoutIcc(const unsigned char* data, size_t size)
{
    if (!IsJpeg(data, size))
        return std::string();
    std::string kept(reinterpret_cast<const char*>(data), 2);
    const std::pair<size_t, size_t> exif = FirstExif(data, size);
    kept.append(reinterpret_cast<const char*>(data + exif.first), exif.second);
    kept.append("\xFF\xD9", 2);
    return kept;
}
} // namespace JpegSegments
