// libFuzzer target for what the command line prints of names, causes and
// the decoder's words: any bytes, read as a name is read, must come out
// with no control character, as valid UTF-8, and give back the very bytes
// when the escapes are read as a shell's $'...' reads them (for every name
// the toolkit's converter itself gives back).

#include <wx/strconv.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "batch/TerminalText.h"

namespace
{
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    std::abort(); // only lower-case hex digits are ever written
}

bool ValidUtf8(const std::string& s)
{
    wxMBConvUTF8 strict;
    return s.empty() || strict.ToWChar(nullptr, 0, s.data(), s.size()) != wxCONV_FAILED;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // A name holds no NUL: the bytes up to the first one.
    std::string given(reinterpret_cast<const char*>(data), size);
    given = given.substr(0, given.find('\0'));
    static wxConvBrokenFileNames fileNames("UTF-8");
    const wxString text(given.c_str(), fileNames);
    const std::string shown = Batch::TerminalText(text);
    if (!ValidUtf8(shown))
        std::abort();
    std::string back;
    for (size_t i = 0; i < shown.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c < 0x20 || c == 0x7f ||
            (c == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xa0))
            std::abort(); // a control character reached the terminal
        // Nor a control of writing direction (U+061C, U+200E, U+200F,
        // U+202A to U+202E, U+2066 to U+2069), which would reorder a name.
        const std::string rest = shown.substr(i, 3);
        if (rest.compare(0, 2, "\xd8\x9c") == 0 || rest == "\xe2\x80\x8e" ||
            rest == "\xe2\x80\x8f" ||
            (rest.size() == 3 && rest.compare(0, 2, "\xe2\x80") == 0 &&
             (unsigned char)rest[2] >= 0xaa && (unsigned char)rest[2] <= 0xae) ||
            (rest.size() == 3 && rest.compare(0, 2, "\xe2\x81") == 0 &&
             (unsigned char)rest[2] >= 0xa6 && (unsigned char)rest[2] <= 0xa9))
            std::abort();
        if (c != '\\')
        {
            back += char(c);
            continue;
        }
        if (i + 1 < shown.size() && shown[i + 1] == '\\')
        {
            back += '\\';
            ++i;
        }
        else if (i + 3 < shown.size() && shown[i + 1] == 'x')
        {
            back += char(HexDigit(shown[i + 2]) * 16 + HexDigit(shown[i + 3]));
            i += 3;
        }
        else
            std::abort(); // a lone backslash: ambiguous
    }
    // A name the converter itself cannot give back (an obsolete seven-byte
    // form it reads as another number) is one the program cannot name
    // either: only the names it can are owed the way back.
    const wxScopedCharBuffer again = text.mb_str(fileNames);
    const bool convertible = std::string(again.data(), again.length()) == given;
    if (convertible && back != given)
        std::abort();
    return 0;
}
