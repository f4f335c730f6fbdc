// An animation as the preview pane plays it: each frame already laid on the
// canvas as a player shows it, with how long it stays. The helper composes
// it; the window only shows its pixels.

#ifndef ANIMATION_H
#define ANIMATION_H

#include <wx/image.h>

#include <vector>

struct AnimationFrame
{
    // The whole canvas, with an alpha channel of 0 where the page shows
    // through and 255 elsewhere.
    wxImage picture;
    int delayMs = 0;
};

// Empty for a still picture; otherwise two frames or more, of one size.
using Animation = std::vector<AnimationFrame>;

#endif
