// The preview pane: the toolkit's HTML window showing a picture on the same
// page the window makes of an image file, but from pixels already in
// memory, and turning into screen pixels only the part in view.

#ifndef PREVIEWPANE_H
#define PREVIEWPANE_H

#include <wx/html/htmlwin.h>
#include <wx/image.h>

class PreviewPane : public wxHtmlWindow
{
public:
    PreviewPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxString& name);

    // Shows the picture at its natural size on a page of its own, as the
    // pane shows an image file.
    void ShowPicture(const wxImage& picture);
    // Lays out the page for a picture of this size, blank until the next
    // ShowPicture brings its pixels: a picture of the same size then only
    // needs a repaint. Lets the layout be done while the picture is made.
    // Does nothing while an animation plays.
    void PreparePage(const wxSize& size);
    // Shows again the picture the pane showed before PreparePage, scrolled
    // as it was, when the pixels it was prepared for will not come.
    void KeepPreviousPage();
    // Shows an animated GIF the pane reads and plays itself; false, and
    // nothing shown, unless the file is a GIF whose canvas the display can
    // take at natural size.
    bool PlayAnimation(const wxString& file);

    // What ShowPicture last showed; empty after PlayAnimation or
    // PreparePage.
    const wxImage& Picture() const { return m_picture; }
    // The size of the picture the page is laid out for; empty for none.
    wxSize PageSize() const;

private:
    wxImage m_picture;
    wxSize m_preparedSize; // of the blank page, while it waits
    // What the prepared page replaced, until its pixels come.
    wxImage m_pictureBefore;
    wxPoint m_viewBefore;
};

#endif
