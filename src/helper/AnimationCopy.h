// The preview pane's copy of an animated GIF or ANI: every frame laid on
// the animation's canvas as a player shows it, written as a GIF that keeps
// transparency and each frame's own delay.

#ifndef ANIMATIONCOPY_H
#define ANIMATIONCOPY_H

#include <wx/image.h>
#include <wx/string.h>

#include "PictureSize.h"

// Writes the copy of the animation in the file at path (decoded as type)
// to out. False when there is nothing to animate (one frame, another
// format), when the animation is past DecoderLimits::animationBudget, or
// when it could not be written: the caller then shows a still copy.
bool WriteAnimationCopy(const wxString& path, wxBitmapType type,
                        const PictureSize::Declared& declared, const wxString& out);

#endif
