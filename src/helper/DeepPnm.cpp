#include "helper/DeepPnm.h"

#include "scale/PixelMemory.h"

#include <algorithm>
#include <new>
#include <vector>

namespace DeepPnm
{
namespace
{
// A header longer than this, comments included, is no scanner's.
constexpr int maxHeaderBytes = 65536;

class Header
{
public:
    explicit Header(wxInputStream& in) : m_in(in) {}

    int Byte()
    {
        if (++m_read > maxHeaderBytes)
            return -1;
        const int c = m_in.GetC();
        return c == wxEOF ? -1 : c;
    }

    // The next whole number after white space and comments: -1 when there
    // is none, or it has more digits than any PNM field may.
    long Number(int& after)
    {
        // The character that ended the last number may begin a comment.
        int c = m_last == '#' ? '#' : Byte();
        for (;;)
        {
            if (c == '#')
                while (c != '\n' && c != '\r' && c >= 0)
                    c = Byte();
            else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
                c = Byte();
            else
                break;
        }
        if (c < '0' || c > '9')
            return -1;
        long value = 0;
        for (; c >= '0' && c <= '9'; c = Byte())
        {
            value = value * 10 + (c - '0');
            if (value > 1000000000L)
                return -1;
        }
        after = m_last = c;
        return value;
    }

private:
    wxInputStream& m_in;
    int m_read = 0;
    int m_last = -1;
};

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

Result Read(wxInputStream& in, std::uint64_t maxPixels, wxImage& image, wxString& problem)
{
    Header header(in);
    if (header.Byte() != 'P')
        return Result::NotDeep;
    const int kind = header.Byte();
    if (kind != '5' && kind != '6')
        return Result::NotDeep;
    int after = 0;
    const long width = header.Number(after);
    const long height = width < 0 ? -1 : header.Number(after);
    const long maximum = height < 0 ? -1 : header.Number(after);
    if (maximum >= 0 && maximum <= 255)
        return Result::NotDeep;
    if (maximum < 0 || !IsSpace(after))
    {
        problem = "the PNM header is malformed";
        return Result::Malformed;
    }
    if (maximum > 65535)
    {
        problem = wxString::Format("the PNM maximum value %ld is past 65535", maximum);
        return Result::Malformed;
    }
    if (width == 0 || height == 0 || std::uint64_t(width) * std::uint64_t(height) > maxPixels)
    {
        problem = wxString::Format("the PNM size %ld x %ld is out of bounds", width, height);
        return Result::Malformed;
    }

    const int channels = kind == '6' ? 3 : 1;
    const size_t pixels = size_t(width) * size_t(height);
    unsigned char* rgb = AllocatePixels(pixels * 3);
    if (!rgb)
        throw std::bad_alloc();
    wxImage decoded(int(width), int(height), rgb, false);

    // Every sample through a table: the nearest byte, samples past the
    // maximum (which the format forbids) as full.
    std::vector<unsigned char> toByte(65536, 255);
    for (std::uint32_t s = 0; s <= std::uint32_t(maximum); ++s)
        toByte[s] =
            (unsigned char)((s * 255 + std::uint32_t(maximum) / 2) / std::uint32_t(maximum));

    // The raster in pieces of a fixed size, across rows: a row of a picture
    // as wide as the bound allows would take twice the picture's memory.
    const size_t samples = pixels * channels;
    const size_t bytesPerSample = 3 / channels;
    std::vector<unsigned char> piece(65536);
    size_t done = 0;
    while (done < samples)
    {
        const size_t wanted = std::min(samples - done, piece.size() / 2);
        in.Read(piece.data(), wanted * 2);
        const size_t got = in.LastRead() / 2;
        const unsigned char* s = piece.data();
        unsigned char* out = rgb + done * bytesPerSample;
        if (channels == 3)
            for (size_t i = 0; i < got; ++i, s += 2)
                out[i] = toByte[s[0] << 8 | s[1]];
        else
            for (size_t i = 0; i < got; ++i, s += 2)
                out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = toByte[s[0] << 8 | s[1]];
        done += got;
        if (got < wanted)
            break;
    }
    // Past the end: mid grey, as a truncated JPEG shows.
    const bool whole = done == samples;
    std::fill(rgb + done * bytesPerSample, rgb + pixels * 3, toByte[size_t(maximum) / 2]);
    decoded.SetType(wxBITMAP_TYPE_PNM);
    image = decoded;
    return whole ? Result::Decoded : Result::EndsEarly;
}
} // namespace DeepPnm
