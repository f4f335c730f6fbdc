#include "helper/AnimationFrames.h"

#include "scale/ScaleMath.h"

#include <wx/anidecod.h>
#include <wx/gifdecod.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode/DecoderLimits.h"
#include "text/Messages.h"
#include "scale/PixelMemory.h"

namespace
{
using AnimationFrames::Unplayed;

// The animation as a player holds it between frames: colours, and which
// pixels are covered (255) or still show the page (0).
struct Canvas
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb, alpha;

    Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3), alpha(size_t(w) * h) {}

    // A frame drawn over the canvas: transparent pixels leave what is
    // below; partly transparent ones are blended onto it, or onto the
    // white page where nothing is below: a composed frame holds covered
    // pixels and holes, as a GIF does.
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

// The canvas as one frame the pane shows: its colours, and an alpha of 0
// where the page shows through. Empty when there is no memory for it.
wxImage Shown(const Canvas& canvas)
{
    const size_t pixels = size_t(canvas.width) * canvas.height;
    unsigned char* rgb = AllocatePixels(pixels * 3);
    unsigned char* alpha = AllocatePixels(pixels);
    if (!rgb || !alpha)
    {
        std::free(rgb);
        std::free(alpha);
        return wxImage();
    }
    std::memcpy(rgb, canvas.rgb.data(), pixels * 3);
    std::memcpy(alpha, canvas.alpha.data(), pixels);
    wxImage shown(canvas.width, canvas.height, rgb);
    shown.SetAlpha(alpha);
    return shown;
}

Animation Composed(wxInputStream& in, wxBitmapType type, const PictureSize::Declared& declared,
                   Unplayed& unplayed)
{
    std::unique_ptr<wxAnimationDecoder> decoder;
    if (type == wxBITMAP_TYPE_GIF)
    {
        // Known before the frames are decoded: a long animation costs no
        // more than its still first frame.
        if (declared.frames < 2)
            return Animation();
        if (declared.frames > DecoderLimits::maxAnimationFrames ||
            std::uint64_t(declared.frames) * declared.canvasPixels > DecoderLimits::animationBudget)
        {
            unplayed = Unplayed::TooLong;
            return Animation();
        }
        decoder.reset(new wxGIFDecoder);
    }
    else if (type == wxBITMAP_TYPE_ANI)
        decoder.reset(new wxANIDecoder);
    else
        return Animation();
    if (in.SeekI(0) != 0 || !decoder->Load(in))
    {
        unplayed = Unplayed::Damaged;
        return Animation();
    }
    if (decoder->GetFrameCount() < 2)
        return Animation();
    const wxSize size = decoder->GetAnimationSize();
    const unsigned count = decoder->GetFrameCount();
    // The pane plays the canvas at its natural size: one larger than the
    // display can take is shown as the still first frame instead.
    if (size.x <= 0 || size.y <= 0 || !ScaleMath::FitsShown(size.x, size.y))
    {
        unplayed = Unplayed::TooLarge;
        return Animation();
    }
    if (count > DecoderLimits::maxAnimationFrames ||
        std::uint64_t(count) * size.x * size.y > DecoderLimits::animationBudget)
    {
        unplayed = Unplayed::TooLong;
        return Animation();
    }

    Animation frames;
    frames.reserve(count);
    Canvas canvas(size.x, size.y);
    for (unsigned i = 0; i < count; ++i)
    {
        // A frame that cannot be read means the still picture.
        wxImage frame;
        if (!decoder->ConvertToImage(i, &frame))
        {
            unplayed = Unplayed::Damaged;
            return Animation();
        }
        const wxPoint at = decoder->GetFramePosition(i);
        const wxAnimationDisposal disposal = decoder->GetDisposalMethod(i);
        std::unique_ptr<Canvas> before;
        if (disposal == wxANIM_TOPREVIOUS)
            before.reset(new Canvas(canvas));
        canvas.Draw(frame, at);
        AnimationFrame shown{Shown(canvas),
                             int(std::min(AnimationFrames::FrameDelay(decoder->GetDelay(i)),
                                          long(DecoderLimits::maxFrameDelayMs)))};
        if (!shown.picture.IsOk())
        {
            unplayed = Unplayed::TooLarge;
            return Animation();
        }
        frames.push_back(shown);
        if (disposal == wxANIM_TOBACKGROUND)
            canvas.Clear(at, frame.GetSize());
        else if (before)
            canvas = *before;
    }
    return frames;
}
} // namespace

namespace AnimationFrames
{
long FrameDelay(long ms)
{
    return ms <= 10 ? 100 : ms;
}

wxString Note(Unplayed why)
{
    switch (why)
    {
    case Unplayed::Plays:
        break;
    case Unplayed::Damaged:
        return Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationDamaged);
    case Unplayed::TooLong:
        return Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationTooLong);
    case Unplayed::TooLarge:
        return Messages::SayBecause(Messages::FirstFrameOnly, Messages::AnimationTooLarge);
    }
    return wxString();
}

Animation Compose(wxInputStream& in, wxBitmapType type, const PictureSize::Declared& declared,
                  Unplayed* unplayed)
{
    Unplayed why = Unplayed::Plays;
    Animation frames;
    // Out of memory for the frames is one more reason for the still
    // picture, not for failing the Open.
    try
    {
        frames = Composed(in, type, declared, why);
    }
    catch (const std::bad_alloc&)
    {
        frames.clear();
        why = Unplayed::TooLarge;
    }
    if (unplayed)
        *unplayed = why;
    return frames;
}
} // namespace AnimationFrames
