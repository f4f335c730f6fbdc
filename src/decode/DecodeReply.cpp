/*
 * Turns a decoding result into a byte stream and back, with sizes and counts as four bytes, least
 * significant first. The two header writers build only the fixed parts, and the sender adds the
 * pixel bytes after each; Read takes the same fields in the same order, so a change to one side
 * needs the same change on the other. Sizes are checked before memory is taken for them. Pixel
 * buffers belong to a local holder until an image takes them over, so an early return frees them.
 */
#include "decode/DecodeReply.h"

#include "decode/DecoderLimits.h"
#include "scale/PixelMemory.h"
#include "scale/ScaleMath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace DecodeReply
{
namespace
{
// The window and its helper are installed together; the version changes
// with the meaning of any field.
const char marker[8] = {'V', 'L', 'Q', 'D', 'E', 'C', '5', '\n'};

enum Flags : std::uint32_t
{
    hasAlpha = 1,
    hasMask = 2,
};

// Shifting makes the order independent of the machine: 0x01020304 goes out as 04 03 02 01.
void Put(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool Get(const std::function<bool(void*, size_t)>& readExact, std::uint32_t& v)
{
    unsigned char b[4];
    if (!readExact(b, 4))
        return false;
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
        std::uint32_t(b[3]) << 24;
    return true;
}

// malloc'ed, because wxImage takes ownership of its buffers with free().
struct Buffer
{
    unsigned char* data = nullptr;
    ~Buffer() { std::free(data); }
    // Forgets the pointer as it hands it over; otherwise the destructor would free memory the
    // image now owns.
    unsigned char* Release()
    {
        unsigned char* d = data;
        data = nullptr;
        return d;
    }
};

// The frames after the picture: none, or at least two (and no more than the
// pane plays) on a canvas the pane shows at natural size, all of them within
// the animation budget.
bool ReadFrames(const ReadExact& readExact, Animation& animation, Messages::Id& why)
{
    std::uint32_t count;
    if (!Get(readExact, count))
    {
        why = Messages::ReplyTruncated;
        return false;
    }
    if (count == 0)
        return true;
    std::uint32_t width, height;
    // A count of 1 is refused before the canvas size is read, so the reason below can be told from
    // count alone.
    if (count == 1 || !Get(readExact, width) || !Get(readExact, height))
    {
        why = count == 1 ? Messages::ReplyMalformed : Messages::ReplyTruncated;
        return false;
    }
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        !ScaleMath::FitsShown(int(width), int(height)))
    {
        why = Messages::ReplySizeOutOfBounds;
        return false;
    }
    const std::uint64_t pixels = std::uint64_t(width) * height;
    // The count is tested first, so the product is only formed for a count within the frame limit.
    // It is 64-bit because a canvas times its frames can pass 32 bits.
    if (count > DecoderLimits::maxAnimationFrames ||
        std::uint64_t(count) * pixels > DecoderLimits::animationBudget)
    {
        why = Messages::ReplyPastPixelBound;
        return false;
    }
    std::vector<std::uint32_t> delays(count);
    for (std::uint32_t& delay : delays)
        if (!Get(readExact, delay))
        {
            why = Messages::ReplyTruncated;
            return false;
        }
    // Frames gather in a local list and are swapped in only when the last one is complete, so a
    // failure halfway leaves the caller's animation as it was.
    Animation frames(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Buffer rgb, alpha;
        rgb.data = AllocatePixels(size_t(pixels) * 3);
        alpha.data = AllocatePixels(size_t(pixels));
        if (!rgb.data || !alpha.data)
        {
            why = Messages::NoMemoryToOpen;
            return false;
        }
        if (!readExact(rgb.data, size_t(pixels) * 3) || !readExact(alpha.data, size_t(pixels)))
        {
            why = Messages::ReplyTruncatedPicture;
            return false;
        }
        frames[i].picture.Create(int(width), int(height), rgb.Release());
        frames[i].picture.SetAlpha(alpha.Release());
        // Clamped while still unsigned: a negative delay, sent as a huge number, becomes the
        // longest delay allowed, and the cast to int cannot turn it negative again.
        frames[i].delayMs = int(std::clamp<std::uint32_t>(delays[i], DecoderLimits::minFrameDelayMs,
                                                          DecoderLimits::maxFrameDelayMs));
    }
    animation.swap(frames);
    return true;
}

// A text of the reply: its length, then that many bytes of UTF-8, cut to
// limit on a character boundary (a text cut inside a character would not
// decode at all on the other side).
void PutText(std::string& out, const wxString& text, std::uint32_t limit)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    const std::uint32_t length = std::uint32_t(Utf8Prefix(bytes.data(), bytes.length(), limit));
    Put(out, length);
    out.append(bytes.data(), length);
}

// Reads a text PutText wrote, refusing one longer than limit.
bool GetText(const ReadExact& readExact, std::uint32_t limit, wxString& text, Messages::Id& why)
{
    std::uint32_t length;
    // The limit is checked before the string is allocated, so a false length cannot claim up to 4
    // GiB.
    if (!Get(readExact, length) || length > limit)
    {
        why = Messages::ReplyMalformed;
        return false;
    }
    std::string bytes(length, '\0');
    if (length && !readExact(&bytes[0], length))
    {
        why = Messages::ReplyTruncated;
        return false;
    }
    text = wxString::FromUTF8(bytes.data(), bytes.size());
    return true;
}
} // namespace

std::string EncodeHeader(const Reply& reply)
{
    std::string out(marker, sizeof marker);
    // 0 is decoded, 1 failed, 2 declined; decoded wins if both fields are set. Read refuses
    // anything above 2.
    Put(out, reply.decoded ? 0 : reply.declined ? 2 : 1);
    PutText(out, reply.messages, maxMessageBytes);
    PutText(out, reply.note, maxNoteBytes);
    if (!reply.decoded && reply.declined)
    {
        // A declined reply ends after these two numbers, a failed one before them, and a decoded
        // one sends its full size later, among the picture's fields.
        Put(out, std::uint32_t(reply.fullSize.x));
        Put(out, std::uint32_t(reply.fullSize.y));
    }
    if (!reply.decoded)
        return out;
    const wxImage& image = reply.image;
    Put(out, std::uint32_t(image.GetWidth()));
    Put(out, std::uint32_t(image.GetHeight()));
    Put(out, std::uint32_t(image.GetType()));
    Put(out, std::uint32_t(reply.fullSize.x));
    Put(out, std::uint32_t(reply.fullSize.y));
    Put(out, (image.HasAlpha() ? std::uint32_t(hasAlpha) : 0u) |
                 (image.HasMask() ? std::uint32_t(hasMask) : 0u));
    if (image.HasMask())
    {
        // The mask colour is sent only with its flag, and Read skips these three bytes when the
        // flag is absent; otherwise the pixels after them would shift.
        out.push_back(char(image.GetMaskRed()));
        out.push_back(char(image.GetMaskGreen()));
        out.push_back(char(image.GetMaskBlue()));
    }
    return out;
}

std::string EncodeFramesHeader(const Animation& animation)
{
    std::string out;
    Put(out, std::uint32_t(animation.size()));
    if (animation.empty())
        return out;
    Put(out, std::uint32_t(animation.front().picture.GetWidth()));
    Put(out, std::uint32_t(animation.front().picture.GetHeight()));
    for (const AnimationFrame& frame : animation)
        Put(out, std::uint32_t(frame.delayMs));
    return out;
}

size_t Utf8Prefix(const char* text, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that the limit cuts.
    size_t end = limit;
    // Reading text[end] stays in range because limit is below length here. For "aé" (61 C3 A9)
    // with limit 2, the byte at 2 is a continuation, so end steps back to 1 and only "a" is kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// The status decides how much follows the two texts: nothing for a failure, a size for a declined
// picture, everything else for a decoded one. True means that the reply was well formed, not that
// there is a picture, so callers must look at decoded as well.
bool Read(const ReadExact& readExact, Reply& reply, Messages::Id& why)
{
    reply = Reply();
    char head[sizeof marker];
    if (!readExact(head, sizeof head) || std::memcmp(head, marker, sizeof marker) != 0)
    {
        why = Messages::ReplyMissing;
        return false;
    }
    std::uint32_t status;
    if (!Get(readExact, status) || status > 2)
    {
        why = Messages::ReplyMalformed;
        return false;
    }
    if (!GetText(readExact, maxMessageBytes, reply.messages, why) ||
        !GetText(readExact, maxNoteBytes, reply.note, why))
        return false;
    reply.decoded = status == 0;
    reply.declined = status == 2;
    if (reply.declined)
    {
        std::uint32_t fullWidth, fullHeight;
        if (!Get(readExact, fullWidth) || !Get(readExact, fullHeight))
        {
            reply = Reply();
            why = Messages::ReplyTruncated;
            return false;
        }
        // Each side is held to INT32_MAX first, so the product stays below 2^62 and cannot
        // overflow. Zero passes, being the size of a file that declares none.
        if (fullWidth > INT32_MAX || fullHeight > INT32_MAX ||
            std::int64_t(fullWidth) * fullHeight > maxPixels)
        {
            reply = Reply();
            why = Messages::ReplyPastPixelBound;
            return false;
        }
        reply.fullSize = wxSize(int(fullWidth), int(fullHeight));
    }
    if (!reply.decoded)
        return true;

    std::uint32_t width, height, type, fullWidth, fullHeight, flags;
    if (!Get(readExact, width) || !Get(readExact, height) || !Get(readExact, type) ||
        !Get(readExact, fullWidth) || !Get(readExact, fullHeight) || !Get(readExact, flags))
    {
        why = Messages::ReplyTruncated;
        return false;
    }
    // A full size below the picture's is refused here, so the pixel bound on the full size below
    // also bounds the picture and what is allocated for it.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        (flags & ~(hasAlpha | hasMask)) != 0 || type >= wxBITMAP_TYPE_MAX || fullWidth < width ||
        fullHeight < height || fullWidth > INT32_MAX || fullHeight > INT32_MAX)
    {
        why = Messages::ReplySizeOutOfBounds;
        return false;
    }
    if (std::int64_t(fullWidth) * fullHeight > maxPixels)
    {
        why = Messages::ReplyPastPixelBound;
        return false;
    }
    unsigned char mask[3] = {0, 0, 0};
    if ((flags & hasMask) && !readExact(mask, 3))
    {
        why = Messages::ReplyTruncated;
        return false;
    }
    // At most 2^28 pixels by now, so the RGB buffer is 805306368 bytes at the largest.
    const size_t pixels = size_t(width) * height;
    Buffer rgb, alpha;
    rgb.data = AllocatePixels(pixels * 3);
    if ((flags & hasAlpha))
        alpha.data = AllocatePixels(pixels);
    if (!rgb.data || ((flags & hasAlpha) && !alpha.data))
    {
        why = Messages::NoMemoryToOpen; // the window's lack, not the reply's fault
        return false;
    }
    if (!readExact(rgb.data, pixels * 3) || ((flags & hasAlpha) && !readExact(alpha.data, pixels)))
    {
        why = Messages::ReplyTruncatedPicture;
        return false;
    }
    // Create comes first, since alpha, mask and type can only be set on an image that exists. Both
    // buffers change owner here and must not be freed afterwards.
    reply.image.Create(int(width), int(height), rgb.Release());
    if (flags & hasAlpha)
        reply.image.SetAlpha(alpha.Release());
    if (flags & hasMask)
        reply.image.SetMaskColour(mask[0], mask[1], mask[2]);
    reply.image.SetType(wxBitmapType(type));
    reply.fullSize = wxSize(int(fullWidth), int(fullHeight));
    if (ReadFrames(readExact, reply.animation, why))
        return true;
    reply = Reply(); // a picture whose frames are wrong is no picture either
    return false;
}
} // namespace DecodeReply
