/*
 * Tells which formats lose transparency, and flattens a picture by turning masked pixels white
 * first and then blending the alpha, both in place on a deep copy.
 */
#include "encode/Flatten.h"

#include <cstddef>

bool KeepsTransparency(wxBitmapType type)
{
    switch (type)
    {
    case wxBITMAP_TYPE_JPEG:
    case wxBITMAP_TYPE_BMP:
    case wxBITMAP_TYPE_PNM:
    case wxBITMAP_TYPE_PCX:
        return false;
    // A format not listed above counts as keeping transparency.
    default:
        return true;
    }
}

wxImage OnWhite(const wxImage& image)
{
    if (!image.IsOk() || (!image.HasAlpha() && !image.HasMask()))
        return image;
    wxImage flat = image.Copy(); // options such as the JPEG quality come along
    const size_t pixels = size_t(flat.GetWidth()) * flat.GetHeight();
    unsigned char* rgb = flat.GetData();
    if (flat.HasMask())
    {
        // Before the alpha, since blending would change the colours compared here; a pixel made
        // white stays white at any alpha.
        const unsigned char r = flat.GetMaskRed(), g = flat.GetMaskGreen(), b = flat.GetMaskBlue();
        for (unsigned char* p = rgb; p < rgb + pixels * 3; p += 3)
            if (p[0] == r && p[1] == g && p[2] == b)
                p[0] = p[1] = p[2] = 255;
        flat.SetMask(false);
    }
    if (flat.HasAlpha())
    {
        const unsigned char* alpha = flat.GetAlpha();
        for (size_t i = 0; i < pixels; ++i, rgb += 3)
        {
            // The 127 rounds to nearest: black at alpha 128 gives (0 + 32385 + 127) / 255 = 127.
            const unsigned a = alpha[i], white = 255 * (255 - a);
            for (int c = 0; c < 3; ++c)
                rgb[c] = (unsigned char)((rgb[c] * a + white + 127) / 255);
        }
        flat.ClearAlpha();
    }
    return flat;
}
