#include "batch/TerminalText.h"

namespace Batch
{
namespace
{
// The toolkit's file-name converter keeps a byte that is not valid UTF-8 as
// this code point plus the byte, in a private-use plane no text uses.
constexpr wxUint32 strayByteBase = 0x100000;

void Escaped(std::string& out, unsigned char byte)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

void Utf8(std::string& out, wxUint32 c)
{
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
    else
    {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}
} // namespace

std::string TerminalText(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator i = text.begin(); i != text.end(); ++i)
    {
        const wxUint32 c = wxUniChar(*i).GetValue();
        if (c >= strayByteBase && c < strayByteBase + 0x100)
            Escaped(out, (unsigned char)(c - strayByteBase));
        else if (c < 0x20 || c == 0x7f)
            Escaped(out, (unsigned char)c);
        else if (c >= 0x80 && c < 0xa0)
        {
            // C1, two bytes in UTF-8: both shown, as the name holds them.
            std::string bytes;
            Utf8(bytes, c);
            for (char b : bytes)
                Escaped(out, (unsigned char)b);
        }
        else if (c == '\\')
            out += "\\\\";
        else if ((c >= 0xd800 && c < 0xe000) || c > 0x10ffff)
            Utf8(out, 0xfffd); // no character: never made by a converter
        else
            Utf8(out, c);
    }
    return out;
}
} // namespace Batch
