#include "window/UiFont.h"

#include <wx/fontenum.h>

wxFont UiFont()
{
    wxString face = wxT("Tahoma");
    if (!wxFontEnumerator::IsValidFacename(face))
    {
        // Liberation Sans (Arial's widths) comes closest among the faces
        // Debian ships; without it the swiss family's default stands in.
        face = wxFontEnumerator::IsValidFacename(wxT("Liberation Sans")) ? wxT("Liberation Sans")
                                                                         : wxString();
    }
    return wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face,
                  wxFONTENCODING_DEFAULT);
}
