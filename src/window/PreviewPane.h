// The preview pane: the toolkit's HTML window showing a picture on the same
// page the window makes of an image file, but from pixels already in
// memory, and turning into screen pixels only the part in view.

#ifndef PREVIEWPANE_H
#define PREVIEWPANE_H

#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <memory>

#include "decode/Animation.h"

class PreviewPane : public wxHtmlWindow
{
public:
    PreviewPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxString& name);

    // Shows the picture at its natural size on a page of its own, as the
    // pane shows an image file. Ends any animation.
    void ShowPicture(const wxImage& picture);
    // Lays out the page for a picture of this size, blank until the next
    // ShowPicture brings its pixels: a picture of the same size then only
    // needs a repaint. Lets the layout be done while the picture is made.
    // An animation stops here: the picture replaces it.
    void PreparePage(const wxSize& size);
    // Shows again the picture the pane showed before PreparePage, scrolled
    // as it was (an animation plays on from its frame), when the pixels it
    // was prepared for will not come.
    void KeepPreviousPage();
    // Plays the frames from the first at natural size, each for its delay,
    // over and over, until a picture replaces them; false, and nothing
    // shown, for fewer than two frames or a canvas the display cannot take
    // at natural size.
    bool PlayAnimation(const Animation& animation);

    // What the pane shows: the picture ShowPicture gave, or the animation's
    // frame in view; empty after PreparePage.
    const wxImage& Picture() const { return m_picture; }
    // The size of the picture the page is laid out for; empty for none.
    wxSize PageSize() const;
    // Whether an animation plays, which of its frames is in view, and how
    // long that frame stays, in milliseconds (0 when none plays).
    bool Playing() const { return m_animation != nullptr; }
    size_t FrameInView() const { return m_frame; }
    int FrameInterval() const;

private:
    void OnFrameTimer(wxTimerEvent& event);
    void ShowFrame(size_t index);
    // Stops the animation and frees its frames, unless the prepared page
    // keeps them.
    void StopAnimation();

    wxImage m_picture;
    wxSize m_preparedSize; // of the blank page, while it waits
    // What the prepared page replaced, until its pixels come.
    wxImage m_pictureBefore;
    wxPoint m_viewBefore;
    std::shared_ptr<const Animation> m_animationBefore;
    size_t m_frameBefore = 0;

    std::shared_ptr<const Animation> m_animation; // null unless one plays
    size_t m_frame = 0;
    wxTimer m_frameTimer;
};

#endif
