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

// The bytes of c in UTF-8, in the original form that also writes code
// points past U+10FFFF (five and six bytes): what a name held for the
// converter to read them so.
void Utf8(std::string& out, wxUint32 c)
{
    if (c < 0x80)
    {
        out += char(c);
        return;
    }
    int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
    static const unsigned char lead[] = {0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
    out += char(lead[more] | (c >> (6 * more)));
    while (more-- > 0)
        out += char(0x80 | ((c >> (6 * more)) & 0x3f));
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
        else if ((c >= 0x80 && c < 0xa0) || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff)
        {
            // C1 controls, and what is no character though the converter
            // reads it from a name (a surrogate, past U+10FFFF): shown as
            // the bytes the name holds.
            std::string bytes;
            Utf8(bytes, c);
            for (char b : bytes)
                Escaped(out, (unsigned char)b);
        }
        else if (c == '\\')
            out += "\\\\";
        else
            Utf8(out, c);
    }
    return out;
}
} // namespace Batch
