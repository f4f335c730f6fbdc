#include "JpegSegments.h"

#include <algorithm>
#include <cstring>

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

// Calls piece(start, length) for each segment before the first scan, start
// at its 0xFF; returns where the walk stopped: the scan, the end marker,
// the end of the bytes or what is no segment.
template <typename Piece>
size_t EachHeaderSegment(const unsigned char* data, size_t size, Piece piece)
{
    size_t at = 2;
    while (at + 2 <= size && data[at] == 0xFF)
    {
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF)
        {
            ++at; // a fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return at;
        if (Standalone(marker))
        {
            piece(at, size_t(2));
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return at;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2)
            return at;
        piece(at, length + 2);
        at += length + 2;
    }
    return at;
}

bool IsIccPiece(const unsigned char* segment, size_t length)
{
    static const char id[] = "ICC_PROFILE"; // and its NUL
    return segment[1] == 0xE2 && length >= 4 + sizeof id &&
           std::memcmp(segment + 4, id, sizeof id) == 0;
}

bool IsJpeg(const unsigned char* data, size_t size)
{
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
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
    size_t pieces = 0;
    EachHeaderSegment(data, size,
                      [&](size_t at, size_t length) { pieces += IsIccPiece(data + at, length); });
    return pieces;
}

std::string HeaderWithoutIcc(const unsigned char* data, size_t size)
{
    if (!IsJpeg(data, size))
        return std::string();
    std::string kept(reinterpret_cast<const char*>(data), 2);
    EachHeaderSegment(data, size,
                      [&](size_t at, size_t length)
                      {
                          if (!IsIccPiece(data + at, length))
                              kept.append(reinterpret_cast<const char*>(data + at), length);
                      });
    kept.append("\xFF\xD9", 2);
    return kept;
}
} // namespace JpegSegments
