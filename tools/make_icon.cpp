// Build-time tool: renders the window icon's XPM artwork as the PNG icons
// the desktop shows, so the two can never drift apart.
//
//   make_icon OUT.png SIZE

#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "images/Self_VLQimed_XPM.xpm"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: make_icon OUT.png SIZE\n");
        return 2;
    }
    wxInitializer toolkit;
    wxImage::AddHandler(new wxPNGHandler);

    wxImage icon(Self_VLQimed_XPM);
    if (!icon.IsOk())
        return 1;
    icon.InitAlpha(); // the transparent key becomes real transparency
    const int size = atoi(argv[2]);
    // Whole multiples of the 32-pixel artwork, pixel for pixel: the picture
    // stays crisp instead of blurring.
    if (size != icon.GetWidth())
        icon.Rescale(size, size, wxIMAGE_QUALITY_NEAREST);
    return icon.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG) ? 0 : 1;
}
