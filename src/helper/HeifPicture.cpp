#include "helper/HeifPicture.h"

#include <wx/filename.h>

#include <libheif/heif.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "text/Messages.h"
#include "helper/HdrToSdr.h"
#include "helper/UprightSrgb.h"
#include "helper/PlanarPixels.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "deep samples are asked of libheif in this machine's own byte order");

namespace HeifPicture
{
namespace
{
struct ContextFree
{
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease
{
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease
{
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree
{
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxFree
{
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// The longest side a picture within the helper's bound can have, past
// which libheif refuses a file before the bound is asked.
constexpr int maxSide = 1 << 28;

// The brands of HEIF's family, as libheif knows them: structural brands
// that name no coding (images, sequences, MIAF), and images and sequences
// of each coding (HEVC and its extensions, AV1, VVC, EVC, JPEG, JPEG 2000).
bool HeifBrand(const unsigned char* fourcc)
{
    static const char brands[][5] = {"mif1", "mif2", "msf1", "miaf", "1pic", "heic", "heix",
                                     "heim", "heis", "hevc", "hevx", "hevm", "hevs", "avif",
                                     "avis", "avio", "vvic", "vvis", "evbi", "evbs", "jpeg",
                                     "jpgs", "j2ki", "j2is", "MA1A", "MA1B"};
    for (const char* brand : brands)
        if (std::memcmp(fourcc, brand, 4) == 0)
            return true;
    return false;
}

// A brand of image sequences: a file of only a sequence has no still
// image to open, which is no damage.
bool SequenceBrand(const unsigned char* fourcc)
{
    static const char brands[][5] = {"msf1", "hevc", "hevx", "hevm", "hevs",
                                     "avis", "vvis", "evbs", "jpgs", "j2is"};
    for (const char* brand : brands)
        if (std::memcmp(fourcc, brand, 4) == 0)
            return true;
    return false;
}

std::uint64_t BigEndian(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// One box of the file between at and end: its type and its body.
struct Box
{
    std::string type;
    size_t body = 0, end = 0;
};
bool NextBox(const unsigned char* data, size_t& at, size_t end, Box& box)
{
    if (at > end || end - at < 8)
        return false;
    std::uint64_t length = BigEndian(data + at, 4);
    size_t header = 8;
    if (length == 1)
    {
        if (end - at < 16)
            return false;
        length = BigEndian(data + at + 8, 8);
        header = 16;
    }
    else if (length == 0)
        length = end - at;
    if (length < header || length > end - at)
        return false;
    box.type.assign(reinterpret_cast<const char*>(data + at + 4), 4);
    box.body = at + header;
    box.end = at + size_t(length);
    at = box.end;
    return true;
}

// What the file's 'meta' box says of its items, read without libheif:
// the primary item, each item's type, and where the item locations and
// the meta box's own data lie.
struct Items
{
    std::uint64_t primary = 0;
    std::vector<std::pair<std::uint64_t, std::string>> types; // id, type
    Box iloc, idat;
};
Items ItemsOf(const unsigned char* data, size_t size)
{
    Items items;
    Box box, meta;
    size_t at = 0;
    while (NextBox(data, at, size, box))
        if (box.type == "meta")
            meta = box;
    if (meta.type.empty() || meta.end - meta.body < 4)
        return items;
    at = meta.body + 4; // a full box: its version and flags first
    while (NextBox(data, at, meta.end, box))
    {
        const size_t length = box.end - box.body;
        const unsigned char* body = data + box.body;
        if (box.type == "pitm" && length >= 6)
            items.primary =
                body[0] == 0 ? BigEndian(body + 4, 2) : (length >= 8 ? BigEndian(body + 4, 4) : 0);
        if (box.type == "iloc")
            items.iloc = box;
        if (box.type == "idat")
            items.idat = box;
        if (box.type != "iinf" || length < 6)
            continue;
        size_t entry = box.body + (body[0] == 0 ? 6 : 8);
        Box infe;
        while (NextBox(data, entry, box.end, infe))
        {
            const unsigned char* e = data + infe.body;
            const size_t n = infe.end - infe.body;
            const int idBytes = n > 0 && e[0] == 2 ? 2 : 4;
            if (infe.type != "infe" || n < size_t(4 + idBytes + 6) || e[0] < 2)
                continue;
            items.types.emplace_back(
                BigEndian(e + 4, idBytes),
                std::string(reinterpret_cast<const char*>(e + 4 + idBytes + 2), 4));
        }
    }
    return items;
}

// Whether the file's picture is coded in a way libheif has no decoder for
// (JPEG 2000, uncompressed, VVC ...): the primary item of such a coding, or
// a grid, overlay or turned item made of such items. libheif takes such
// items for none at all and calls the file broken; it is not.
bool CodedAsNoDecoderReads(const unsigned char* data, size_t size)
{
    static const char* const unread[] = {"j2k1", "unci", "jpeg", "vvc1", "evc1", "avc1"};
    static const char* const derived[] = {"grid", "iovl", "iden"};
    const auto among = [](const std::string& type, const auto& list)
    {
        return std::any_of(std::begin(list), std::end(list),
                           [&type](const char* t) { return type == t; });
    };
    const Items items = ItemsOf(data, size);
    for (const auto& item : items.types)
        if (item.first == items.primary)
            return among(item.second, unread) ||
                   (among(item.second, derived) &&
                    std::any_of(items.types.begin(), items.types.end(),
                                [&](const auto& other) { return among(other.second, unread); }));
    return false;
}

// The size a primary item that is a grid gives its canvas, from the grid's
// own description (in the media data or in the meta box's data); false
// when the primary is no grid or its description cannot be found whole.
bool GridCanvas(const unsigned char* data, size_t size, std::uint64_t& w, std::uint64_t& h)
{
    const Items items = ItemsOf(data, size);
    const bool grid = std::any_of(items.types.begin(), items.types.end(),
                                  [&](const auto& item)
                                  { return item.first == items.primary && item.second == "grid"; });
    if (!grid || items.iloc.type.empty())
        return false;
    const unsigned char* p = data + items.iloc.body;
    const unsigned char* const end = data + items.iloc.end;
    const auto take = [&](int bytes, std::uint64_t& v)
    {
        if (bytes < 0 || end - p < bytes)
            return false;
        v = BigEndian(p, bytes);
        p += bytes;
        return true;
    };
    std::uint64_t version = 0, flags = 0, sizes = 0, more = 0, count = 0;
    if (!take(1, version) || version > 2 || !take(3, flags) || !take(1, sizes) || !take(1, more) ||
        !take(version < 2 ? 2 : 4, count))
        return false;
    const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15);
    const int baseSize = int(more >> 4), indexSize = version == 0 ? 0 : int(more & 15);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint64_t id = 0, method = 0, reference = 0, base = 0, extents = 0;
        if (!take(version < 2 ? 2 : 4, id) || (version > 0 && !take(2, method)) ||
            !take(2, reference) || !take(baseSize, base) || !take(2, extents))
            return false;
        std::uint64_t index = 0, offset = 0, length = 0;
        // Extents of no bytes at all would be counted through for nothing.
        const bool sized = indexSize + offsetSize + lengthSize > 0;
        for (std::uint64_t e = 0; sized && e < extents; ++e)
        {
            std::uint64_t o = 0, l = 0;
            if (!take(indexSize, index) || !take(offsetSize, o) || !take(lengthSize, l))
                return false;
            if (e == 0)
            {
                offset = o;
                length = l;
            }
        }
        if (id != items.primary)
            continue;
        // In the file itself (0) or in the meta box's data (1); a first
        // extent of the whole description, as every writer stores it.
        if (extents == 0 || reference != 0)
            return false;
        size_t from = 0, to = size;
        if ((method & 15) == 1 && !items.idat.type.empty())
        {
            from = items.idat.body;
            to = items.idat.end;
        }
        else if ((method & 15) != 0)
            return false;
        if (base > to - from || offset > to - from - base)
            return false;
        const size_t at = size_t(from + base + offset);
        const size_t available =
            length == 0 ? to - at : size_t(std::min<std::uint64_t>(length, to - at));
        const unsigned char* g = data + at;
        // Version, flags (bit 0: 32-bit sizes), rows and columns less one.
        if (available < 4 || g[0] != 0)
            return false;
        const int side = g[1] & 1 ? 4 : 2;
        if (available < size_t(4 + 2 * side))
            return false;
        w = BigEndian(g + 4, side);
        h = BigEndian(g + 4 + side, side);
        return true;
    }
    return false;
}

// Whether the file begins with a file-type box naming a brand that which
// accepts.
bool NamesBrand(const unsigned char* data, size_t size, bool (*which)(const unsigned char*))
{
    if (!data || size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    std::uint64_t box = BigEndian(data, 4);
    size_t header = 8;
    if (box == 1) // a 64-bit size follows the type
    {
        if (size < 24)
            return false;
        box = BigEndian(data + 8, 8);
        header = 16;
    }
    else if (box == 0) // to the end of the file
        box = size;
    if (box < header + 8)
        return false;
    const size_t end = size_t(std::min<std::uint64_t>(box, size));
    // The main brand, then the minor version, then the compatible brands.
    for (size_t at = header; at + 4 <= end; at += at == header ? 8 : 4)
        if (which(data + at))
            return true;
    return false;
}

wxString Failure(const wxString& name, const heif_error& error)
{
    if (error.code == heif_error_Memory_allocation_error &&
        error.subcode != heif_suberror_Security_limit_exceeded)
        return Messages::Say(Messages::NoMemoryToOpen, name);
    // A coding or a kind of item no decoder here reads: no damage.
    if (error.code == heif_error_Unsupported_filetype ||
        (error.code == heif_error_Unsupported_feature &&
         error.subcode == heif_suberror_Unsupported_codec))
        return Messages::Say(Messages::NotAPicture, name);
    wxString said = wxString::FromUTF8(error.message ? error.message : "");
    said.Trim();
    said.Replace("\n", "; ");
    // A picture of the format using something libheif does not do yet.
    if (error.code == heif_error_Unsupported_feature)
        return Messages::Say(Messages::CannotBeReadHere, name, said);
    return Messages::Say(Messages::Damaged, name, said);
}

// The colours nclx code points describe, for the file's colour path:
// "as stored" when the primaries are sRGB's own (or unnamed) and the
// transfer is like sRGB's, or when the transfer is HDR (PQ, HLG), whose
// light is mapped into sRGB on its own; otherwise a profile made of the primaries, white point
// and transfer curve.
std::string ProfileOf(const heif_color_profile_nclx& nclx)
{
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx.color_primaries == heif_color_primaries_unspecified;
    double gamma = 0; // 0: sRGB's own curve
    switch (nclx.transfer_characteristics)
    {
    case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
    case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
        return std::string();
    case heif_transfer_characteristic_linear:
        gamma = 1.0;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        gamma = 2.2;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        gamma = 2.8;
        break;
    default:
        // The BT.709, BT.601 and BT.2020 curves are camera curves; screens
        // show such pictures through sRGB's, as browsers do.
        break;
    }
    if (srgbPrimaries && gamma == 0)
        return std::string();

    const float xy[] = {nclx.color_primary_red_x,   nclx.color_primary_red_y,
                        nclx.color_primary_green_x, nclx.color_primary_green_y,
                        nclx.color_primary_blue_x,  nclx.color_primary_blue_y,
                        nclx.color_primary_white_x, nclx.color_primary_white_y};
    for (float v : xy)
        if (!std::isfinite(v) || v <= 0 || v >= 1)
            return std::string(); // code points with no chromaticities: nothing to go on
    const cmsCIExyY white = {xy[6], xy[7], 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    const cmsFloat64Number srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma == 0 ? cmsBuildParametricToneCurve(nullptr, 4, srgbCurve)
                                     : cmsBuildGamma(nullptr, gamma);
    if (!curve)
        return std::string();
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::string icc;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0)
    {
        icc.resize(size);
        if (!cmsSaveProfileToMem(profile, &icc[0], &size))
            icc.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return icc;
}

Nclx NclxOf(const heif_image_handle* handle, const heif_image* image)
{
    // libheif may hand back a profile with its error (code points it has
    // no name for): it is freed either way.
    heif_color_profile_nclx* nclx = nullptr;
    heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    Nclx owned(nclx);
    if (error.code == heif_error_Ok && owned)
        return owned;
    // Code points written in the coded stream rather than in the container.
    nclx = nullptr;
    error = heif_image_get_nclx_color_profile(image, &nclx);
    owned.reset(nclx);
    return error.code == heif_error_Ok ? std::move(owned) : Nclx();
}

bool IsHdr(const heif_color_profile_nclx* nclx)
{
    return nclx &&
           (nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ ||
            nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_HLG);
}

// Samples of bits bits to 8, rounded to the nearest: libheif's own
// conversion drops the low bits, which darkens every picture a little.
std::vector<unsigned char> RoundingTable(int bits)
{
    const unsigned top = (1u << bits) - 1;
    std::vector<unsigned char> to8(65536, 255); // values past top are malformed: white
    for (unsigned v = 0; v <= top; ++v)
        to8[v] = (unsigned char)((v * 255 + top / 2) / top);
    return to8;
}

// The interleaved samples of libheif's own conversion into the wxImage's
// planes, at 8 bits, or at 16 bits for a signal still to be mapped, with
// premultiplied colours divided by their alpha.
template <typename Sample, typename Out>
void Unpack(const unsigned char* plane, int stride, int w, int h, bool withAlpha, int bits,
            bool premultiplied, Out* rgb, unsigned char* alpha)
{
    const unsigned top = (1u << bits) - 1;
    const std::vector<unsigned char> to8 = RoundingTable(bits);
    std::vector<Out> toOut(sizeof(Out) == 1 ? 0 : 65536, Out(65535));
    for (unsigned v = 0; v <= top && !toOut.empty(); ++v)
        toOut[v] = Out((v * 65535ull + top / 2) / top);
    const auto out = [&](unsigned v) -> Out { return sizeof(Out) == 1 ? Out(to8[v]) : toOut[v]; };
    const int channels = withAlpha ? 4 : 3;
    for (int y = 0; y < h; ++y)
    {
        const Sample* p = reinterpret_cast<const Sample*>(plane + std::ptrdiff_t(y) * stride);
        if (sizeof(Sample) == 1 && sizeof(Out) == 1 && !withAlpha)
        {
            std::memcpy(rgb, p, size_t(w) * 3);
            rgb += size_t(w) * 3;
            continue;
        }
        for (int x = 0; x < w; ++x, p += channels, rgb += 3)
        {
            unsigned r = p[0], g = p[1], b = p[2];
            if (withAlpha)
            {
                const unsigned a = std::min<unsigned>(p[3], top);
                if (premultiplied && a < top)
                {
                    r = a == 0 ? 0 : std::min(top, (r * top + a / 2) / a);
                    g = a == 0 ? 0 : std::min(top, (g * top + a / 2) / a);
                    b = a == 0 ? 0 : std::min(top, (b * top + a / 2) / a);
                }
                *alpha++ = to8[a];
            }
            rgb[0] = out(r);
            rgb[1] = out(g);
            rgb[2] = out(b);
        }
    }
}

// One of the container's transforms of an item: a rotation, a mirror or a
// crop (clean aperture), as stored.
struct Transform
{
    char kind = 0;        // 'r', 'm' or 'c'
    int quarterTurns = 0; // anticlockwise
    int axis = 0;         // 0: top to bottom, 1: left to right
    // Width, height, horizontal and vertical offset of the crop's centre,
    // each a numerator and a denominator.
    std::int64_t crop[8] = {};
};

// The item properties of the file (numbered from 1) and the numbers of
// those of item id, in the order the file associates them with it; false
// when they cannot be read. As libheif reads them: the first meta box's
// first property container and first association box only, and in it the item's first
// entry, whatever more boxes or entries follow.
bool PropertiesOf(const unsigned char* data, size_t size, std::uint64_t id,
                  std::vector<Box>& stored, std::vector<std::uint32_t>& ofItem)
{
    Box box, meta, properties, container, associations;
    size_t at = 0;
    while (meta.type.empty() && NextBox(data, at, size, box))
        if (box.type == "meta")
            meta = box;
    if (meta.type.empty() || meta.end - meta.body < 4)
        return false;
    at = meta.body + 4;
    while (properties.type.empty() && NextBox(data, at, meta.end, box))
        if (box.type == "iprp")
            properties = box;
    if (properties.type.empty())
        return false;
    at = properties.body;
    while ((container.type.empty() || associations.type.empty()) &&
           NextBox(data, at, properties.end, box))
        if (box.type == "ipco" && container.type.empty())
            container = box;
        else if (box.type == "ipma" && associations.type.empty())
            associations = box;
    if (container.type.empty() || associations.type.empty())
        return false;
    at = container.body;
    while (NextBox(data, at, container.end, box))
        stored.push_back(box);
    const unsigned char* b = data + associations.body;
    const size_t n = associations.end - associations.body;
    if (n < 8)
        return false;
    const size_t idBytes = b[0] < 1 ? 2 : 4, each = b[3] & 1 ? 2 : 1;
    const std::uint64_t entries = BigEndian(b + 4, 4);
    size_t q = 8;
    // Every entry takes bytes of the box: a count past them ends here.
    for (std::uint64_t e = 0; e < entries; ++e)
    {
        if (n - q < idBytes + 1)
            return false;
        const std::uint64_t item = BigEndian(b + q, int(idBytes));
        const size_t count = b[q + idBytes];
        q += idBytes + 1;
        if ((n - q) / each < count)
            return false;
        if (item != id)
        {
            q += count * each;
            continue;
        }
        for (size_t k = 0; k < count; ++k, q += each)
            ofItem.push_back(each == 2 ? std::uint32_t(BigEndian(b + q, 2) & 0x7fff)
                                       : std::uint32_t(b[q] & 0x7f));
        break;
    }
    return true;
}

// The transforms of item id, in the order the file associates them with it
// (which is the order they apply in); false when the properties cannot be
// read, or name one kind of transform twice (repeated then true): a
// rotation, a mirror or a crop is given once, and a file giving more is
// damaged (and would cost a pass over the picture for each).
bool TransformsOf(const unsigned char* data, size_t size, std::uint64_t id,
                  std::vector<Transform>& transforms, bool& repeated)
{
    repeated = false;
    std::vector<Box> stored;
    std::vector<std::uint32_t> ofItem;
    if (!PropertiesOf(data, size, id, stored, ofItem))
        return false;
    for (const std::uint32_t number : ofItem)
    {
        if (number == 0 || number > stored.size())
            continue; // 0: no property
        const Box& p = stored[number - 1];
        const unsigned char* b = data + p.body;
        const size_t n = p.end - p.body;
        Transform t;
        if (p.type == "irot" && n >= 1)
        {
            t.kind = 'r';
            t.quarterTurns = b[0] & 3;
        }
        else if (p.type == "imir" && n >= 1)
        {
            t.kind = 'm';
            t.axis = b[0] & 1;
        }
        else if (p.type == "clap" && n >= 32)
        {
            t.kind = 'c';
            for (int i = 0; i < 8; ++i)
            {
                const std::uint64_t v = BigEndian(b + 4 * i, 4);
                // The offsets' numerators are signed.
                t.crop[i] = (i == 4 || i == 6) ? std::int64_t(std::int32_t(std::uint32_t(v)))
                                               : std::int64_t(v);
            }
        }
        else
            continue;
        if (std::any_of(transforms.begin(), transforms.end(),
                        [&t](const Transform& before) { return before.kind == t.kind; }))
        {
            repeated = true;
            transforms.clear();
            return false;
        }
        transforms.push_back(t);
    }
    return true;
}

// A crop's fractions as libheif 1.15 computes with them (so that a crop it
// leaves to the helper comes out as one it applies itself): a numerator and
// a denominator both halved until neither is past 65536, sums over the
// product of the denominators when they differ, rounding by integer
// division (toward zero).
struct Fraction
{
    std::int64_t n = 0, d = 1;
    Fraction(std::int64_t numerator, std::int64_t denominator) : n(numerator), d(denominator)
    {
        const std::int64_t most = 0x10000;
        while (d > most || d < -most)
            n /= 2, d /= 2;
        while (n > most || n < -most)
            n /= 2, d /= 2;
    }
    Fraction operator+(const Fraction& b) const
    {
        return d == b.d ? Fraction(n + b.n, d) : Fraction(n * b.d + b.n * d, d * b.d);
    }
    Fraction operator-(const Fraction& b) const
    {
        return d == b.d ? Fraction(n - b.n, d) : Fraction(n * b.d - b.n * d, d * b.d);
    }
    Fraction operator+(std::int64_t v) const { return Fraction(n + v * d, d); }
    Fraction operator-(std::int64_t v) const { return Fraction(n - v * d, d); }
    Fraction operator/(std::int64_t v) const { return Fraction(n, d * v); }
    bool Valid() const { return d != 0; }
    std::int64_t Down() const { return n / d; }
    std::int64_t Nearest() const { return (n + d / 2) / d; }
};

// The crop's edges in a picture of w by h pixels, as libheif 1.15 places
// them: the left edge rounded toward zero, the top to the nearest, the
// right and bottom from them and the crop's size, all held to the picture;
// false for a crop it would refuse.
bool CropEdges(const std::int64_t* c, std::int64_t w, std::int64_t h, std::int64_t edges[4])
{
    const std::int64_t most = 0x7fffffff;
    for (int i = 0; i < 8; ++i)
        if (c[i] > most || (i % 2 == 1 && c[i] <= 0))
            return false;
    const Fraction cw(c[0], c[1]), ch(c[2], c[3]), dx(c[4], c[5]), dy(c[6], c[7]);
    const Fraction centreX = dx + Fraction(w - 1, 2), centreY = dy + Fraction(h - 1, 2);
    const Fraction halfW = (cw - 1) / 2, halfH = (ch - 1) / 2;
    const Fraction left = centreX - halfW, top = centreY - halfH;
    if (!cw.Valid() || !ch.Valid() || !halfW.Valid() || !halfH.Valid() || !left.Valid() ||
        !top.Valid())
        return false;
    edges[0] = left.Down();
    edges[1] = top.Nearest();
    const Fraction right = (cw - 1) + edges[0], bottom = (ch - 1) + edges[1];
    if (!right.Valid() || !bottom.Valid())
        return false;
    edges[2] = std::min(right.Nearest(), w - 1);
    edges[3] = std::min(bottom.Nearest(), h - 1);
    edges[0] = std::max<std::int64_t>(edges[0], 0);
    edges[1] = std::max<std::int64_t>(edges[1], 0);
    return edges[0] <= edges[2] && edges[1] <= edges[3];
}

// The transforms applied to the picture in their order, as libheif applies
// them to pictures it can; false for a crop it would refuse.
bool Transformed(wxImage& image, const std::vector<Transform>& transforms)
{
    for (const Transform& t : transforms)
    {
        if (t.kind == 'r' && t.quarterTurns == 1)
            image = image.Rotate90(false);
        else if (t.kind == 'r' && t.quarterTurns == 2)
            image = image.Rotate180();
        else if (t.kind == 'r' && t.quarterTurns == 3)
            image = image.Rotate90(true);
        else if (t.kind == 'r')
            continue;
        else if (t.kind == 'm')
            image = image.Mirror(t.axis == 1);
        else
        {
            std::int64_t e[4];
            if (!CropEdges(t.crop, image.GetWidth(), image.GetHeight(), e))
                return false;
            image = image.GetSubImage(
                wxRect(int(e[0]), int(e[1]), int(e[2] - e[0] + 1), int(e[3] - e[1] + 1)));
        }
        if (!image.IsOk())
            throw std::bad_alloc();
    }
    return true;
}

// The decoded picture's planes: libheif 1.15 hands out every picture as
// red, green and blue planes (or grey), converted at full depth with the
// matrix and range its code points name; false for any other layout.
bool PlanesOf(heif_image* picture, PlanarPixels::Planes& planes)
{
    const auto plane = [picture](heif_channel channel)
    {
        PlanarPixels::Plane p;
        if (!heif_image_has_channel(picture, channel))
            return p;
        int stride = 0;
        p.data = heif_image_get_plane_readonly(picture, channel, &stride);
        p.stride = stride;
        p.width = heif_image_get_width(picture, channel);
        p.height = heif_image_get_height(picture, channel);
        return p;
    };
    const heif_colorspace space = heif_image_get_colorspace(picture);
    const heif_chroma chroma = heif_image_get_chroma_format(picture);
    if (space == heif_colorspace_RGB && chroma == heif_chroma_444)
    {
        planes.red = plane(heif_channel_R);
        planes.green = plane(heif_channel_G);
        planes.blue = plane(heif_channel_B);
        if (!planes.red.data || !planes.blue.data)
            return false;
        planes.bits = heif_image_get_bits_per_pixel_range(picture, heif_channel_G);
    }
    else if (space == heif_colorspace_monochrome)
    {
        planes.green = plane(heif_channel_Y);
        planes.bits = heif_image_get_bits_per_pixel_range(picture, heif_channel_Y);
    }
    else
        return false;
    if (heif_image_has_channel(picture, heif_channel_Alpha))
    {
        planes.alpha = plane(heif_channel_Alpha);
        planes.alphaBits = heif_image_get_bits_per_pixel_range(picture, heif_channel_Alpha);
        planes.premultiplied = heif_image_is_premultiplied_alpha(picture) != 0;
    }
    return PlanarPixels::Usable(planes);
}

unsigned char* Allocate(size_t bytes)
{
    // The toolkit frees an image's planes with free().
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(p);
}

bool DecodeChecked(const unsigned char* data, size_t size, const wxString& name,
                   const WithinBound& withinBound, wxImage& image, wxString& cause, wxString& note)
{
    Context context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    // libheif's own bound (32768 pixels a side) would refuse a long
    // panorama the helper takes, and a picture past the helper's bound with
    // a message of its own: the helper's bound, checked below, governs.
    heif_context_set_maximum_image_size_limit(context.get(), maxSide);
    const auto failed = [&](const heif_error& error)
    {
        // A file of only an image sequence has no 'meta' box: the program
        // opens a sequence only through its still primary image.
        const bool onlyASequence = error.code == heif_error_Invalid_input &&
                                   error.subcode == heif_suberror_No_meta_box &&
                                   NamesBrand(data, size, SequenceBrand);
        cause = onlyASequence || (error.code == heif_error_Invalid_input &&
                                  CodedAsNoDecoderReads(data, size))
                    ? Messages::Say(Messages::NotAPicture, name)
                    : Failure(name, error);
        return false;
    };
    heif_error error =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok)
        return failed(error);
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    Handle handle(primary);
    if (error.code != heif_error_Ok || !handle)
        return failed(error);
    // The size after the container's rotation and crop, before decoding.
    const int declaredW = heif_image_handle_get_width(handle.get());
    const int declaredH = heif_image_handle_get_height(handle.get());
    if (declaredW <= 0 || declaredH <= 0)
    {
        cause = Messages::Say(Messages::Damaged, name, wxString("no picture size"));
        return false;
    }
    if (!withinBound(std::uint32_t(declaredW), std::uint32_t(declaredH), cause))
        return false;
    // A grid's canvas is sized by its own description, which libheif does
    // not hold to the declared size (before the container's transforms):
    // refused before decoding, so that a small file cannot ask for far more
    // than it declared.
    const int ispeW = heif_image_handle_get_ispe_width(handle.get());
    const int ispeH = heif_image_handle_get_ispe_height(handle.get());
    std::uint64_t canvasW = 0, canvasH = 0;
    if (ispeW > 0 && ispeH > 0 && GridCanvas(data, size, canvasW, canvasH) &&
        (canvasW != std::uint64_t(ispeW) || canvasH != std::uint64_t(ispeH)))
    {
        cause = Messages::SayBecause(Messages::Damaged, name, Messages::HeifSizeUnlikeDeclared);
        return false;
    }
    // A grid whose description could not be read whole is still bounded by
    // the longest declared side (before the crop); coded pictures are padded
    // to whole blocks, which a few blocks more leave room for. The decoded
    // size is held to the declared one below.
    const int side = std::max({declaredW, declaredH, ispeW, ispeH});
    heif_context_set_maximum_image_size_limit(context.get(),
                                              int(std::min<long long>(side + 256LL, maxSide)));

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    // The container's rotation, mirror and crop apply (libheif's default);
    // an EXIF orientation inside the file is never applied on top of them.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0; // full depth: rounded or mapped below

    // The planes as libheif makes them, at full depth. libheif 1.15 cannot
    // mirror planes deeper than 8 bits, and says so only once it has decoded
    // them: such a picture is decoded as stored from the start, and the
    // container's rotation, mirror and crop are applied here, in their
    // stored order. Any other transform libheif refuses as a feature it
    // lacks (an alpha's own, deep) is tried the same way.
    heif_item_id primaryId = 0;
    const bool identified =
        heif_context_get_primary_image_ID(context.get(), &primaryId).code == heif_error_Ok;
    std::vector<Transform> stored, transforms;
    bool repeated = false;
    const bool readable =
        identified && TransformsOf(data, size, primaryId, stored, repeated) && !stored.empty();
    if (repeated)
    {
        cause = Messages::Say(Messages::Damaged, name, wxString("a transform given twice"));
        return false;
    }
    const bool deepPlanes = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ||
                            heif_image_handle_get_chroma_bits_per_pixel(handle.get()) > 8;
    if (deepPlanes && readable &&
        std::any_of(stored.begin(), stored.end(), [](const Transform& t) { return t.kind == 'm'; }))
    {
        options->ignore_transformations = 1;
        transforms = stored;
    }
    heif_image* decoded = nullptr;
    error = heif_decode_image(handle.get(), &decoded, heif_colorspace_undefined,
                              heif_chroma_undefined, options.get());
    Image picture(decoded);
    if (error.code == heif_error_Unsupported_feature &&
        error.subcode != heif_suberror_Unsupported_codec && transforms.empty() && readable)
    {
        transforms = stored;
        picture.reset();
        options->ignore_transformations = 1;
        decoded = nullptr;
        error = heif_decode_image(handle.get(), &decoded, heif_colorspace_undefined,
                                  heif_chroma_undefined, options.get());
        picture.reset(decoded);
    }
    if (error.code != heif_error_Ok || !picture)
        return failed(error);

    const Nclx nclx = NclxOf(handle.get(), picture.get());
    const bool hdr = IsHdr(nclx.get());
    // The brightest light the file says it holds, if it says.
    heif_content_light_level lightLevel = {};
    if (heif_image_has_content_light_level(picture.get()))
        heif_image_get_content_light_level(picture.get(), &lightLevel);
    const int w = heif_image_get_primary_width(picture.get());
    const int h = heif_image_get_primary_height(picture.get());
    if (w <= 0 || h <= 0)
    {
        cause = Messages::Say(Messages::Damaged, name, wxString("no pixels"));
        return false;
    }
    const size_t pixels = size_t(w) * size_t(h);
    // An HDR picture's 8-bit samples are made once libheif's planes are
    // gone, so that both are never held at once.
    std::unique_ptr<unsigned char, decltype(&std::free)> rgb(hdr ? nullptr : Allocate(pixels * 3),
                                                             &std::free);
    std::unique_ptr<unsigned char, decltype(&std::free)> alpha(nullptr, &std::free);
    // An HDR picture's signal, at 16 bits, before its light is mapped.
    std::vector<std::uint16_t> signal(hdr ? pixels * 3 : 0);

    PlanarPixels::Planes planes;
    if (PlanesOf(picture.get(), planes) && planes.green.width == w && planes.green.height == h)
    {
        if (planes.alpha.data)
            alpha.reset(Allocate(pixels));
        if (hdr)
            PlanarPixels::ToRgb16(planes, signal.data(), alpha.get());
        else
            PlanarPixels::ToRgb8(planes, rgb.get(), alpha.get());
    }
    else
    {
        // Any other layout: libheif's interleaved samples, at full depth.
        picture.reset();
        const bool withAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                                  heif_image_handle_get_chroma_bits_per_pixel(handle.get()));
        // A depth the file does not tell is read deep: 8-bit samples come
        // back widened, and rounding gives them back exactly.
        const bool deep = bits != 8;
        const heif_chroma chroma =
            deep ? (withAlpha ? heif_chroma_interleaved_RRGGBBAA_LE
                              : heif_chroma_interleaved_RRGGBB_LE)
                 : (withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        decoded = nullptr;
        error =
            heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
        picture.reset(decoded);
        if (error.code != heif_error_Ok || !picture)
            return failed(error);
        int stride = 0;
        const unsigned char* plane =
            heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
        const int range =
            heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved);
        if (!plane || heif_image_get_width(picture.get(), heif_channel_interleaved) != w ||
            heif_image_get_height(picture.get(), heif_channel_interleaved) != h || stride <= 0 ||
            (deep ? range <= 8 || range > 16 : range != 8))
        {
            cause = Messages::Say(Messages::Damaged, name, wxString("no pixels"));
            return false;
        }
        if (withAlpha)
            alpha.reset(Allocate(pixels));
        const bool premultiplied =
            withAlpha && heif_image_is_premultiplied_alpha(picture.get()) != 0;
        if (deep && hdr)
            Unpack<std::uint16_t>(plane, stride, w, h, withAlpha, range, premultiplied,
                                  signal.data(), alpha.get());
        else if (deep)
            Unpack<std::uint16_t>(plane, stride, w, h, withAlpha, range, premultiplied, rgb.get(),
                                  alpha.get());
        else if (hdr)
            Unpack<std::uint8_t>(plane, stride, w, h, withAlpha, 8, premultiplied, signal.data(),
                                 alpha.get());
        else
            Unpack<std::uint8_t>(plane, stride, w, h, withAlpha, 8, premultiplied, rgb.get(),
                                 alpha.get());
    }
    picture.reset(); // its pixels are copied: memory back before the colour pass
    if (hdr)
    {
        // Its light mapped into sRGB's range; its primaries are the code
        // points' (BT.2020's when they name none).
        rgb.reset(Allocate(pixels * 3));
        const double primaries[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                     nclx->color_primary_green_x, nclx->color_primary_green_y,
                                     nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                     nclx->color_primary_white_x, nclx->color_primary_white_y};
        HdrToSdr::ToSrgb(signal.data(), pixels,
                         nclx->transfer_characteristics ==
                                 heif_transfer_characteristic_ITU_R_BT_2100_0_PQ
                             ? HdrToSdr::Transfer::Pq
                             : HdrToSdr::Transfer::Hlg,
                         primaries, rgb.get(), alpha.get(), lightLevel.max_content_light_level);
        std::vector<std::uint16_t>().swap(signal);
    }

    image = wxImage(w, h, rgb.release(), false);
    if (alpha)
        image.SetAlpha(alpha.release(), false);
    if (!transforms.empty() && !Transformed(image, transforms))
    {
        image = wxImage();
        cause = Messages::Say(Messages::Damaged, name, wxString("a crop outside the picture"));
        return false;
    }
    // A grid's canvas has a size of its own, which libheif does not hold
    // to the declared one: a larger one would open with black past the
    // tiles, a smaller one cut.
    if (image.GetWidth() != declaredW || image.GetHeight() != declaredH)
    {
        image = wxImage();
        cause = Messages::SayBecause(Messages::Damaged, name, Messages::HeifSizeUnlikeDeclared);
        return false;
    }

    UprightSrgb::PhotoMetadata metadata; // orientation 1: the container's transforms are applied
    const heif_color_profile_type profileType =
        heif_image_handle_get_color_profile_type(handle.get());
    if (hdr)
    {
        // Its light is mapped into sRGB already.
    }
    else if (profileType == heif_color_profile_type_rICC ||
             profileType == heif_color_profile_type_prof)
    {
        metadata.profile.resize(heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (metadata.profile.empty() ||
            heif_image_handle_get_raw_color_profile(handle.get(), &metadata.profile[0]).code !=
                heif_error_Ok)
        {
            metadata.profile.clear();
            metadata.profileUnusable = true;
        }
    }
    else if (nclx)
        metadata.profile = ProfileOf(*nclx);
    image.SetType(wxBITMAP_TYPE_INVALID); // not one of the toolkit's formats
    UprightSrgb::Apply(image, wxBITMAP_TYPE_INVALID, metadata, wxFileName(name).GetFullName());
    if (hdr)
        note = Messages::Say(Messages::HdrInStandardRange);
    return true;
}
} // namespace

void Prepare()
{
    heif_init(nullptr);
}

bool Recognise(const unsigned char* data, size_t size)
{
    // A file of the family begins with its file-type box, which names it by
    // brands. The main brand alone does not tell: a photo may be branded
    // only "mif1" (images in any coding), its coding named among the
    // compatible ones. libheif's reading tells whether it can decode it.
    return NamesBrand(data, size, HeifBrand);
}

bool Decode(const unsigned char* data, size_t size, const wxString& name,
            const WithinBound& withinBound, wxImage& image, wxString& cause, wxString& note)
{
    try
    {
        return DecodeChecked(data, size, name, withinBound, image, cause, note);
    }
    catch (const std::bad_alloc&)
    {
        image = wxImage();
        cause = Messages::Say(Messages::NoMemoryToOpen, name);
        return false;
    }
}
} // namespace HeifPicture
