// The frames of an animated GIF or ANI as a player shows them: each laid on
// the animation's canvas (disposal, transparency), with its own delay, for
// the preview pane to play from memory.

#ifndef ANIMATIONFRAMES_H
#define ANIMATIONFRAMES_H

#include <wx/image.h>
#include <wx/stream.h>
#include <wx/string.h>

#include "decode/Animation.h"
#include "helper/PictureSize.h"

namespace AnimationFrames
{
// How long a player shows a frame whose file asks for ms: browsers take 0
// and 10 ms (often written by tools that meant "as fast as possible") as
// 100 ms.
long FrameDelay(long ms);

// Why an animation opens as its still first frame; Plays when nothing
// keeps it from playing, and for a still picture.
enum class Unplayed
{
    Plays,
    Damaged,  // a later frame cannot be read
    TooLong,  // past DecoderLimits::maxAnimationFrames or animationBudget
    TooLarge, // a canvas past what the pane shows, or no memory for the frames
};

// The status bar's note of it; empty for Plays.
wxString Note(Unplayed why);

// The composed frames of the animation in, a seekable stream of the whole
// file, decoded as type. Empty, for the still first frame, when there is
// nothing to animate (one frame, another format), when the canvas is past
// what the pane shows at natural size or the frames past
// DecoderLimits::animationBudget or maxAnimationFrames, or when the frames
// cannot be read or held: unplayed, when given, says which.
Animation Compose(wxInputStream& in, wxBitmapType type, const PictureSize::Declared& declared,
                  Unplayed* unplayed = nullptr);
} // namespace AnimationFrames

#endif
