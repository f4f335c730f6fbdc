// libFuzzer target for the metadata the decoding helper reads from a
// picture the user chose: the orientation tag and the embedded colour
// profile, parsed by Exiv2 and LittleCMS. Whatever the bytes, reading them
// must not crash the helper, and what was read must turn and convert a
// picture into a consistent one.
//
// The input is tried as a whole file (JPEG, PNG, TIFF...), as the bytes of
// a colour profile, and by the helper's own readers of JPEG segments and
// two-byte PNM rasters.

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <cstring>

#include "helper/DeepPnm.h"
#include "helper/JpegSegments.h"
#include "helper/UprightSrgb.h"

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
// The profile Exiv2 joins from the bytes, or -1 when it defines none.
long ExivProfileSize(const unsigned char* data, size_t size)
{
    try
    {
        auto image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get())
            return -1;
        image->readMetadata();
        return image->iccProfileDefined() ? image->iccProfile()->size_ : -1;
    }
    catch (...)
    {
        return -1;
    }
}

// The helper's own readers of a JPEG's segments and of two-byte PNM
// rasters see the same bytes.
void CheckOwnReaders(const std::uint8_t* data, size_t size)
{
    wxMemoryInputStream jpeg(data, size);
    (void)JpegSegments::EndsEarly(jpeg);
    // Each piece Exiv2 joins brings at most a segment less its 16 bytes of
    // header: a larger profile means pieces the count missed, which Exiv2
    // would join without a bound.
    const size_t pieces = JpegSegments::IccPieces(data, size);
    if (pieces <= JpegSegments::maxIccPieces && size > 0 && size < (1u << 24) &&
        ExivProfileSize(data, size) > long(pieces * 65519))
        __builtin_trap();
    // What is read instead of a profile in too many pieces is one segment,
    // and Exiv2 finds no profile in it.
    const std::string header = JpegSegments::HeaderWithoutIcc(data, size);
    if (header.size() > 2 + 65537 + 2 ||
        (!header.empty() && ExivProfileSize(reinterpret_cast<const unsigned char*>(header.data()),
                                            header.size()) >= 0))
        __builtin_trap();
    wxMemoryInputStream pnm(data, size);
    wxImage image;
    wxString problem;
    const DeepPnm::Result read = DeepPnm::Read(pnm, 1 << 20, image, problem);
    const bool gotPicture = read == DeepPnm::Result::Decoded || read == DeepPnm::Result::EndsEarly;
    if (gotPicture != image.IsOk() || (read == DeepPnm::Result::Malformed && problem.empty()) ||
        (gotPicture && std::uint64_t(image.GetWidth()) * image.GetHeight() > (1 << 20)))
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
    CheckOwnReaders(data, size);
    return 0;
}
