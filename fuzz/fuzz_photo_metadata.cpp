// libFuzzer target for the metadata the decoding helper reads from a
// picture the user chose: the orientation tag and the embedded colour
// profile, parsed by Exiv2 and LittleCMS. Whatever the bytes, reading them
// must not crash the helper, and what was read must turn and convert a
// picture into a consistent one.
//
// The input is tried twice: as a whole file (JPEG, PNG, TIFF...) and as
// the bytes of a colour profile.

#include <wx/image.h>
#include <wx/log.h>

#include <cstdint>
#include <cstring>

#include "UprightSrgb.h"

namespace
{
wxImage SmallPhoto()
{
    wxImage image(7, 5);
    image.InitAlpha();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
        {
            image.SetRGB(x, y, x * 36, y * 50, (x * y * 20) & 255);
            image.SetAlpha(x, y, (unsigned char)(x * 40));
        }
    return image;
}

void ApplyAndCheck(const UprightSrgb::PhotoMetadata& metadata)
{
    if (metadata.orientation < 1 || metadata.orientation > 8)
        __builtin_trap();
    wxImage image = SmallPhoto();
    UprightSrgb::Apply(image, wxBITMAP_TYPE_JPEG, metadata, "fuzzed");
    const bool turned = metadata.orientation >= 5;
    if (!image.IsOk() || image.GetWidth() != (turned ? 5 : 7) ||
        image.GetHeight() != (turned ? 7 : 5) || !image.HasAlpha())
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const bool quiet = [] { return wxLog::EnableLogging(false); }();
    (void)quiet;
    ApplyAndCheck(UprightSrgb::ReadMetadata(data, size));
    UprightSrgb::PhotoMetadata asProfile;
    asProfile.profile.assign(reinterpret_cast<const char*>(data), size);
    ApplyAndCheck(asProfile);
    return 0;
}
