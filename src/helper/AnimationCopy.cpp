#include "AnimationCopy.h"

#include <wx/anidecod.h>
#include <wx/gifdecod.h>
#include <wx/imaggif.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/quantize.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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
                for (int k = 0; k < 3; ++k)
                {
                    const unsigned below = alpha[d] ? out[k] : 255;
                    out[k] = static_cast<unsigned char>((c[k] * a + below * (255 - a) + 127) / 255);
                }
                alpha[d] = 255;
            }
    }

    void Clear(wxPoint at, wxSize size)
    {
        for (int y = std::max(0, at.y); y < at.y + size.y && y < height; ++y)
            for (int x = std::max(0, at.x); x < at.x + size.x && x < width; ++x)
                alpha[size_t(y) * width + x] = 0;
    }
};

// One frame of the canvas as an image with a palette of at most 255
// colours, and a mask colour outside it where the page shows through.
wxImage Paletted(const Canvas& canvas)
{
    const size_t pixels = size_t(canvas.width) * canvas.height;
    wxImage image(canvas.width, canvas.height, false);
    unsigned char* rgb = image.GetData();
    std::copy(canvas.rgb.begin(), canvas.rgb.end(), rgb);

    auto key = [](const unsigned char* c) { return std::uint32_t(c[0]) << 16 | c[1] << 8 | c[2]; };
    std::unordered_map<std::uint32_t, int> colours;
    bool transparent = false;
    for (size_t i = 0; i < pixels; ++i)
    {
        if (!canvas.alpha[i])
        {
            transparent = true;
            continue;
        }
        if (colours.size() <= 255)
            colours.emplace(key(rgb + i * 3), 0);
    }
    if (colours.size() > 255)
    {
        // More colours than a GIF frame holds beside its transparent one.
        wxImage reduced;
        wxPalette* palette = nullptr;
        if (!wxQuantize::Quantize(image, reduced, &palette, 255, nullptr,
                                  wxQUANTIZE_FILL_DESTINATION_IMAGE))
            return wxImage();
        delete palette;
        image = reduced;
        rgb = image.GetData();
        colours.clear();
        for (size_t i = 0; i < pixels; ++i)
            if (canvas.alpha[i])
                colours.emplace(key(rgb + i * 3), 0);
    }
    std::vector<unsigned char> r, g, b;
    for (const auto& c : colours)
    {
        r.push_back(static_cast<unsigned char>(c.first >> 16));
        g.push_back(static_cast<unsigned char>(c.first >> 8));
        b.push_back(static_cast<unsigned char>(c.first));
    }
    if (transparent)
    {
        // A mask colour that no visible pixel has.
        std::uint32_t mask = 0xFF00FF;
        while (colours.count(mask))
            mask = (mask + 1) & 0xFFFFFF;
        for (size_t i = 0; i < pixels; ++i)
            if (!canvas.alpha[i])
            {
                rgb[i * 3] = static_cast<unsigned char>(mask >> 16);
                rgb[i * 3 + 1] = static_cast<unsigned char>(mask >> 8);
                rgb[i * 3 + 2] = static_cast<unsigned char>(mask);
            }
        image.SetMaskColour(mask >> 16, (mask >> 8) & 0xFF, mask & 0xFF);
    }
    if (r.empty()) // wholly transparent: the palette needs one colour
    {
        r.push_back(255);
        g.push_back(255);
        b.push_back(255);
    }
    image.SetPalette(wxPalette(int(r.size()), r.data(), g.data(), b.data()));
    return image;
}

// The toolkit writes a GIF of one frame with one delay and no disposal; its
// encoder is used for the compressed pixels, and the frame is taken out of
// that file into ours with a delay and disposal of its own.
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

    bool Frame(wxImage& frame, long delayMs)
    {
        wxMemoryOutputStream single;
        if (!wxGIFHandler().SaveFile(&frame, single, false))
            return false;
        std::string gif(single.GetLength(), '\0');
        single.CopyTo(&gif[0], gif.size());

        // Header, global colour table, extensions, one image, trailer.
        if (gif.size() < 13 || gif.compare(0, 6, "GIF89a") != 0 || !(Byte(gif, 10) & 0x80))
            return false;
        const unsigned tableFlags = Byte(gif, 10) & 7;
        const size_t tableBytes = 3 * (size_t(2) << tableFlags);
        size_t at = 13 + tableBytes;
        int transparentIndex = -1;
        while (at < gif.size() && gif[at] == '!')
        {
            if (at + 1 < gif.size() && Byte(gif, at + 1) == 0xF9 && at + 6 < gif.size() &&
                (Byte(gif, at + 3) & 1))
                transparentIndex = Byte(gif, at + 6);
            at += 2;
            if (!SkipBlocks(gif, at))
                return false;
        }
        if (at + 10 > gif.size() || gif[at] != ',')
            return false;
        const size_t data = at + 10; // descriptor without a local table
        size_t end = data + 1;       // LZW code size, then the sub-blocks
        if (!SkipBlocks(gif, end))
            return false;

        // Every frame covers the whole canvas, so "restore to background"
        // lets the page show through each frame's own transparent pixels
        // rather than the last frame's.
        const unsigned cs = unsigned(std::min<long>((delayMs + 5) / 10, 0xFFFF));
        std::string block = "\x21\xF9\x04";
        block += char((2 << 2) | (transparentIndex >= 0 ? 1 : 0));
        Word(block, int(cs));
        block += char(transparentIndex >= 0 ? transparentIndex : 0);
        block += '\0';
        block.append(gif, at, 10);
        block[block.size() - 1] = char(0x80 | tableFlags); // the table, now local
        block.append(gif, 13, tableBytes);
        block.append(gif, data, end - data);
        return Put(block);
    }

    bool Finish() { return Put(";"); }

private:
    static unsigned Byte(const std::string& s, size_t at) { return (unsigned char)s[at]; }
    static void Word(std::string& s, int v)
    {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    }
    static bool SkipBlocks(const std::string& s, size_t& at)
    {
        while (at < s.size())
        {
            const unsigned n = Byte(s, at);
            at += 1 + n;
            if (n == 0)
                return at <= s.size();
        }
        return false;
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
} // namespace

bool WriteAnimationCopy(const wxString& path, wxBitmapType type,
                        const PictureSize::Declared& declared, const wxString& out)
{
    std::unique_ptr<wxAnimationDecoder> decoder;
    if (type == wxBITMAP_TYPE_GIF)
    {
        // Known before the frames are decoded: a long animation costs no
        // more than its still first frame.
        if (declared.frames < 2 ||
            std::uint64_t(declared.frames) * declared.canvasPixels > DecoderLimits::animationBudget)
            return false;
        decoder.reset(new wxGIFDecoder);
    }
    else if (type == wxBITMAP_TYPE_ANI)
        decoder.reset(new wxANIDecoder);
    else
        return false;
    wxFileInputStream in(path);
    if (!in.IsOk() || !decoder->Load(in) || decoder->GetFrameCount() < 2)
        return false;
    const wxSize size = decoder->GetAnimationSize();
    const unsigned count = decoder->GetFrameCount();
    if (size.x <= 0 || size.y <= 0 || size.x > 0xFFFF || size.y > 0xFFFF ||
        std::uint64_t(count) * size.x * size.y > DecoderLimits::animationBudget)
        return false;

    wxFileOutputStream file(out);
    GifWriter gif(file);
    Canvas canvas(size.x, size.y);
    bool ok = file.IsOk() && gif.Start(size.x, size.y);
    for (unsigned i = 0; ok && i < count; ++i)
    {
        wxImage frame;
        ok = decoder->ConvertToImage(i, &frame);
        if (!ok)
            break;
        const wxPoint at = decoder->GetFramePosition(i);
        const wxAnimationDisposal disposal = decoder->GetDisposalMethod(i);
        std::unique_ptr<Canvas> before;
        if (disposal == wxANIM_TOPREVIOUS)
            before.reset(new Canvas(canvas));
        canvas.Draw(frame, at);
        wxImage shown = Paletted(canvas);
        ok = shown.IsOk() && gif.Frame(shown, FrameDelay(decoder->GetDelay(i)));
        if (disposal == wxANIM_TOBACKGROUND)
            canvas.Clear(at, frame.GetSize());
        else if (before)
            canvas = *before;
    }
    ok = ok && gif.Finish() && file.Close();
    if (!ok)
        wxRemoveFile(out);
    return ok;
}
