#include "batch/TerminalText.h"

#include <algorithm>
#include <cwchar>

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

// The invisible marks, embeddings, overrides and isolates of writing
// direction: in a name they reorder what the terminal shows after them
// (U+202E then "gpj.exe" shows as "exe.jpg"), so a name would mislead.
bool IsDirectionControl(wxUint32 c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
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
        else if ((c >= 0x80 && c < 0xa0) || IsDirectionControl(c) || (c >= 0xd800 && c < 0xe000) ||
                 c > 0x10ffff)
        {
            // C1 controls, the controls of writing direction, and what is
            // no character though the converter reads it from a name (a
            // surrogate, past U+10FFFF): shown as the bytes the name holds.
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

std::string TerminalText(const wxString& text, const wxMBConv& locale)
{
    std::string out;
    for (wxString::const_iterator i = text.begin(); i != text.end(); ++i)
    {
        const wxUint32 c = wxUniChar(*i).GetValue();
        if (c < 0x80 || (c >= strayByteBase && c < strayByteBase + 0x100))
        {
            out += TerminalText(wxString(*i));
            continue;
        }
        const wxString one(*i);
        size_t length = 0;
        const wxCharBuffer bytes = locale.cWC2MB(one.wc_str(), one.length(), &length);
        std::string own(bytes.data() ? bytes.data() : "", bytes.data() ? length : 0);
        if (own.empty())
            Utf8(own, c);
        for (char b : own)
            Escaped(out, (unsigned char)b);
    }
    return out;
}

wxString WithinColumns(const wxString& shown, unsigned columns)
{
    unsigned used = 0;
    for (size_t at = 0; at < shown.length();)
    {
        // An escape is one piece: \xNN or the backslash's own \\.
        size_t piece = 1;
        if (shown[at] == '\\')
            piece = at + 1 < shown.length() && shown[at + 1] == 'x' ? 4 : 2;
        piece = std::min(piece, shown.length() - at);
        unsigned width = unsigned(piece);
        if (piece == 1)
        {
            const int w = ::wcwidth(wchar_t(wxUniChar(shown[at]).GetValue()));
            width = unsigned(w < 0 ? 1 : w);
        }
        if (used + width > columns)
            return shown.Left(at);
        used += width;
        at += piece;
    }
    return shown;
}
} // namespace Batch
