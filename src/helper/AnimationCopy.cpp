#include "AnimationCopy.h"

#include "ScaleMath.h"

#include <wx/anidecod.h>
#include <wx/gifdecod.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DecoderLimits.h"

namespace
{
// The animation as a player holds it between frames: colours, and which
// pixels are covered (255) or still show the page (0).
struct Canvas
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb, alpha;

    Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3), alpha(size_t(w) * h) {}

    // A frame drawn over the canvas: transparent pixels leave what is
    // below; partly transparent ones are blended onto it, or onto the
    // white page where nothing is below, since a GIF holds no partial
    // transparency.
    void Draw(const wxImage& frame, wxPoint at)
    {
        const bool masked = frame.HasMask();
        const unsigned char mr = frame.GetMaskRed(), mg = frame.GetMaskGreen(),
                            mb = frame.GetMaskBlue();
        const unsigned char* src = frame.GetData();
        const unsigned char* srcAlpha = frame.HasAlpha() ? frame.GetAlpha() : nullptr;
        for (int y = std::max(0, -at.y); y < frame.GetHeight() && at.y + y < height; ++y)
            for (int x = std::max(0, -at.x); x < frame.GetWidth() && at.x + x < width; ++x)
            {
                const size_t s = size_t(y) * frame.GetWidth() + x;
                const unsigned char* c = src + s * 3;
                if (masked && c[0] == mr && c[1] == mg && c[2] == mb)
                    continue;
                const unsigned a = srcAlpha ? srcAlpha[s] : 255;
                if (a == 0)
                    continue;
                const size_t d = size_t(at.y + y) * width + (at.x + x);
                unsigned char* out = &rgb[d * 3];
                const bool covered = alpha[d] != 0;
                alpha[d] = 255;
                if (a == 255)
                {
                    out[0] = c[0], out[1] = c[1], out[2] = c[2];
                    continue;
                }
                for (int k = 0; k < 3; ++k)
                {
                    const unsigned below = covered ? out[k] : 255;
                    out[k] = static_cast<unsigned char>((c[k] * a + below * (255 - a) + 127) / 255);
                }
            }
    }

    void Clear(wxPoint at, wxSize size)
    {
        for (int y = std::max(0, at.y); y < at.y + size.y && y < height; ++y)
            for (int x = std::max(0, at.x); x < at.x + size.x && x < width; ++x)
                alpha[size_t(y) * width + x] = 0;
    }
};

// Colours to palette indices: at most 256 entries, looked up for every
// pixel of every frame, so an open-addressed table with the last hit kept.
class ColourIndex
{
public:
    explicit ColourIndex(std::size_t room) : m_room(room), m_keys(slots, empty), m_values(slots) {}

    // The colour's index, added when there is room; -1 when full.
    int Find(std::uint32_t colour)
    {
        if (colour == m_lastColour)
            return m_lastIndex;
        std::size_t at = (colour * 2654435761u) >> 22; // top 10 bits: one of 1024 slots
        while (m_keys[at] != empty && m_keys[at] != colour)
            at = (at + 1) & (slots - 1);
        if (m_keys[at] == empty)
        {
            if (colours.size() >= m_room)
                return -1;
            m_keys[at] = colour;
            m_values[at] = static_cast<unsigned char>(colours.size());
            colours.push_back(colour);
        }
        m_lastColour = colour;
        m_lastIndex = m_values[at];
        return m_lastIndex;
    }

    std::vector<std::uint32_t> colours;

private:
    static constexpr std::size_t slots = 1024;
    static constexpr std::uint32_t empty = 0xFFFFFFFF;
    std::size_t m_room;
    std::vector<std::uint32_t> m_keys;
    std::vector<unsigned char> m_values;
    std::uint32_t m_lastColour = empty;
    int m_lastIndex = -1;
};

// One frame of the canvas as GIF indices: its colours (at most 256, or 255
// and one for the page where it shows through; reduced when there are
// more).
struct IndexedFrame
{
    std::vector<std::uint32_t> palette;
    std::vector<unsigned char> indices;
    int transparent = -1;
};

std::uint32_t Rgb(const unsigned char* c)
{
    return std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2];
}

bool Indexed(const Canvas& canvas, IndexedFrame& frame)
{
    const std::size_t pixels = std::size_t(canvas.width) * canvas.height;
    const bool holes = std::find(canvas.alpha.begin(), canvas.alpha.end(), 0) != canvas.alpha.end();
    const std::size_t room = holes ? 255 : 256;
    const unsigned char* rgb = canvas.rgb.data();
    wxImage reduced;
    ColourIndex index(room);
    bool fits = true;
    for (std::size_t i = 0; i < pixels && fits; ++i)
        fits = !canvas.alpha[i] || index.Find(Rgb(rgb + i * 3)) >= 0;
    if (!fits)
    {
        // More colours than a GIF frame holds.
        wxImage full(canvas.width, canvas.height, false);
        std::copy(canvas.rgb.begin(), canvas.rgb.end(), full.GetData());
        wxPalette* palette = nullptr;
        if (!wxQuantize::Quantize(full, reduced, &palette, int(room), nullptr,
                                  wxQUANTIZE_FILL_DESTINATION_IMAGE))
            return false;
        delete palette;
        rgb = reduced.GetData();
        index = ColourIndex(room);
    }
    frame.indices.resize(pixels);
    if (holes)
        frame.transparent = 255; // kept free: the colours take at most 255
    for (std::size_t i = 0; i < pixels; ++i)
    {
        if (!canvas.alpha[i])
        {
            frame.indices[i] = 255;
            continue;
        }
        const int found = index.Find(Rgb(rgb + i * 3));
        if (found < 0)
            return false; // the quantizer gave more colours than asked
        frame.indices[i] = static_cast<unsigned char>(found);
    }
    frame.palette = index.colours;
    if (holes)
        frame.palette.resize(256, 0xFFFFFF); // the last entry stands for the page
    return true;
}

// GIF's variable-length LZW, codes of 9 to 12 bits from 8-bit indices,
// packed into sub-blocks of at most 255 bytes.
std::string Compressed(const std::vector<unsigned char>& indices)
{
    const int clearCode = 256, endCode = 257, maxCode = 4095;
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0, width = 9, next = endCode + 1;
    auto emit = [&](int code)
    {
        bits |= std::uint32_t(code) << bitCount;
        for (bitCount += width; bitCount >= 8; bitCount -= 8, bits >>= 8)
            bytes += char(bits & 0xFF);
    };
    // (prefix code, index) -> code, open-addressed over twice the codes.
    const std::size_t slots = 8192;
    std::vector<std::uint32_t> keys(slots, 0);
    std::vector<std::uint16_t> codes(slots);
    auto slotOf = [&](std::uint32_t key)
    {
        std::size_t at = (key * 2654435761u) >> 19;
        while (keys[at] != 0 && keys[at] != key)
            at = (at + 1) & (slots - 1);
        return at;
    };

    emit(clearCode);
    int prefix = indices.empty() ? 0 : indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i)
    {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | indices[i]) + 1; // 0 is empty
        const std::size_t at = slotOf(key);
        if (keys[at] == key)
        {
            prefix = codes[at];
            continue;
        }
        emit(prefix);
        if (next > maxCode)
        {
            // The table is full: start again, as the decoder will.
            emit(clearCode);
            std::fill(keys.begin(), keys.end(), 0);
            next = endCode + 1;
            width = 9;
        }
        else
        {
            keys[at] = key;
            codes[at] = static_cast<std::uint16_t>(next);
            // The decoder widens its codes once it has filled this width.
            if (next == (1 << width) && width < 12)
                ++width;
            ++next;
        }
        prefix = indices[i];
    }
    emit(prefix);
    emit(endCode);
    if (bitCount > 0)
        bytes += char(bits & 0xFF);

    std::string blocks;
    blocks.reserve(bytes.size() + bytes.size() / 255 + 2);
    for (std::size_t at = 0; at < bytes.size(); at += 255)
    {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
        blocks += char(n);
        blocks.append(bytes, at, n);
    }
    return blocks + '\0';
}

// The animated GIF, written frame by frame: the toolkit's writer takes
// one delay for every frame and writes no disposal.
class GifWriter
{
public:
    explicit GifWriter(wxOutputStream& out) : m_out(out) {}

    bool Start(int width, int height)
    {
        std::string head = "GIF89a";
        Word(head, width);
        Word(head, height);
        head += std::string("\0\0\0", 3); // no global colour table
        // Loop for ever, as browsers and the preview pane do anyway.
        head += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
        return Put(head);
    }

    bool Frame(int width, int height, const IndexedFrame& frame, long delayMs)
    {
        // Every frame covers the whole canvas, so "restore to background"
        // lets the page show through each frame's own transparent pixels
        // rather than the frame before.
        std::string block = "\x21\xF9\x04";
        block += char((2 << 2) | (frame.transparent >= 0 ? 1 : 0));
        Word(block, int(std::min<long>((delayMs + 5) / 10, 0xFFFF)));
        block += char(frame.transparent >= 0 ? frame.transparent : 0);
        block += '\0';

        // Image descriptor with a local colour table of 2^(n+1) entries.
        int tableBits = 0;
        while ((std::size_t(2) << tableBits) < frame.palette.size())
            ++tableBits;
        block += ',';
        Word(block, 0);
        Word(block, 0);
        Word(block, width);
        Word(block, height);
        block += char(0x80 | tableBits);
        for (std::size_t i = 0; i < (std::size_t(2) << tableBits); ++i)
        {
            const std::uint32_t c = i < frame.palette.size() ? frame.palette[i] : 0;
            block += char(c >> 16);
            block += char((c >> 8) & 0xFF);
            block += char(c & 0xFF);
        }
        block += '\x08'; // LZW codes start from 8-bit indices
        return Put(block) && Put(Compressed(frame.indices));
    }

    bool Finish() { return Put(";"); }

private:
    static void Word(std::string& s, int v)
    {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    }
    bool Put(const std::string& s) { return m_out.Write(s.data(), s.size()).IsOk(); }

    wxOutputStream& m_out;
};

// What a player waits for a frame: browsers take 0 and 10 ms (often
// written by tools that meant "as fast as possible") as 100 ms.
long FrameDelay(long ms)
{
    return ms <= 10 ? 100 : ms;
}

AnimationCopy WriteCopy(const wxString& path, wxBitmapType type,
                        const PictureSize::Declared& declared, const wxString& out)
{
    std::unique_ptr<wxAnimationDecoder> decoder;
    if (type == wxBITMAP_TYPE_GIF)
    {
        // Known before the frames are decoded: a long animation costs no
        // more than its still first frame.
        if (declared.frames < 2 ||
            std::uint64_t(declared.frames) * declared.canvasPixels > DecoderLimits::animationBudget)
            return AnimationCopy::None;
        decoder.reset(new wxGIFDecoder);
    }
    else if (type == wxBITMAP_TYPE_ANI)
        decoder.reset(new wxANIDecoder);
    else
        return AnimationCopy::None;
    wxFileInputStream in(path);
    if (!in.IsOk() || !decoder->Load(in) || decoder->GetFrameCount() < 2)
        return AnimationCopy::None;
    const wxSize size = decoder->GetAnimationSize();
    const unsigned count = decoder->GetFrameCount();
    // The pane plays the canvas at its natural size: one larger than the
    // display can take is shown as the still first frame instead.
    if (size.x <= 0 || size.y <= 0 || !ScaleMath::FitsShown(size.x, size.y) ||
        std::uint64_t(count) * size.x * size.y > DecoderLimits::animationBudget)
        return AnimationCopy::None;

    wxFileOutputStream file(out);
    GifWriter gif(file);
    Canvas canvas(size.x, size.y);
    // Frames that cannot be read or coloured mean the still picture, as
    // does nothing to animate; only a file that cannot be written is news.
    bool readable = true;
    bool written = file.IsOk() && gif.Start(size.x, size.y);
    for (unsigned i = 0; readable && written && i < count; ++i)
    {
        wxImage frame;
        readable = decoder->ConvertToImage(i, &frame);
        if (!readable)
            break;
        const wxPoint at = decoder->GetFramePosition(i);
        const wxAnimationDisposal disposal = decoder->GetDisposalMethod(i);
        std::unique_ptr<Canvas> before;
        if (disposal == wxANIM_TOPREVIOUS)
            before.reset(new Canvas(canvas));
        canvas.Draw(frame, at);
        IndexedFrame shown;
        readable = Indexed(canvas, shown);
        written = readable && gif.Frame(size.x, size.y, shown, FrameDelay(decoder->GetDelay(i)));
        if (disposal == wxANIM_TOBACKGROUND)
            canvas.Clear(at, frame.GetSize());
        else if (before)
            canvas = *before;
    }
    written = written && readable && gif.Finish() && file.Close();
    if (written)
        return AnimationCopy::Written;
    if (wxFileExists(out)) // what was begun of it; no complaint when nothing was
        wxRemoveFile(out);
    return readable ? AnimationCopy::NotWritten : AnimationCopy::None;
}
} // namespace

AnimationCopy WriteAnimationCopy(const wxString& path, wxBitmapType type,
                                 const PictureSize::Declared& declared, const wxString& out)
{
    // Out of memory for the frames is one more reason for the still copy,
    // not for failing the Open.
    try
    {
        return WriteCopy(path, type, declared, out);
    }
    catch (const std::bad_alloc&)
    {
        if (wxFileExists(out))
            wxRemoveFile(out);
        return AnimationCopy::None;
    }
}
