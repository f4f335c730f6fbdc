// The frames of an animated GIF or ANI as a player shows them: each laid on
// the animation's canvas (disposal, transparency), with its own delay, for
// the preview pane to play from memory.

#ifndef ANIMATIONFRAMES_H
#define ANIMATIONFRAMES_H

#include <wx/image.h>
#include <wx/stream.h>

#include "Animation.h"
#include "PictureSize.h"

namespace AnimationFrames
{
// How long a player shows a frame whose file asks for ms: browsers take 0
// and 10 ms (often written by tools that meant "as fast as possible") as
// 100 ms.
long FrameDelay(long ms);

// The composed frames of the animation in, a seekable stream of the whole
// file, decoded as type. Empty, for the still first frame, when there is
// nothing to animate (one frame, another format), when the canvas is past
// what the pane shows at natural size or the frames past
// DecoderLimits::animationBudget or maxAnimationFrames, or when the frames
// cannot be read or held.
Animation Compose(wxInputStream& in, wxBitmapType type, const PictureSize::Declared& declared);
} // namespace AnimationFrames

#endif
