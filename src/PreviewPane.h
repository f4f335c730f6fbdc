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
    // Shows an animated GIF the pane reads and plays itself; false, and
    // nothing shown, unless the file is a GIF whose canvas the display can
    // take at natural size.
    bool PlayAnimation(const wxString& file);

    // What ShowPicture last showed; empty after ShowPictureFile.
    const wxImage& Picture() const { return m_picture; }

private:
    wxImage m_picture;
};

#endif
