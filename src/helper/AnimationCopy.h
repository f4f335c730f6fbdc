// The preview pane's copy of an animated GIF or ANI: every frame laid on
// the animation's canvas as a player shows it, written as a GIF that keeps
// transparency and each frame's own delay.

#ifndef ANIMATIONCOPY_H
#define ANIMATIONCOPY_H

#include <wx/image.h>
#include <wx/string.h>

#include "PictureSize.h"

// What became of the copy.
enum class AnimationCopy
{
    None,       // nothing to animate (one frame, another format), past
                // DecoderLimits::animationBudget, or its frames unreadable
    Written,    // the copy is at out
    NotWritten, // an animation whose copy the folder did not take
};

// Writes the copy of the animation in the file at path (decoded as type)
// to out. Unless Written, the caller shows the still picture instead.
AnimationCopy WriteAnimationCopy(const wxString& path, wxBitmapType type,
                                 const PictureSize::Declared& declared, const wxString& out);

#endif
