// What the command line prints of names and causes: nothing from outside
// reaches the terminal as a control character, and a name that is no text
// prints as bytes that can be copied back.

#include <gtest/gtest.h>

#include <wx/strconv.h>

#include "batch/TerminalText.h"

namespace
{
// A name as the command line reads it from its arguments in a UTF-8 locale.
wxString AsFileName(const std::string& bytes)
{
    // This converter keeps bytes that are not valid UTF-8 in the string instead of failing, so a
    // name such as caf\xe9.jpg still arrives with its stray byte recoverable.
    static wxConvBrokenFileNames fileNames("UTF-8");
    return wxString(bytes.c_str(), fileNames);
}

// Each row goes through AsFileName and TerminalText and is compared byte for byte. An escaped
// character gives one \xHH, in lowercase hex, for each of its bytes: ESC becomes the four
// characters \x1b, while the right-to-left override U+202E, three bytes in UTF-8, becomes
// \xe2\x80\xae. A backslash is doubled, so a name that really contains the text \x1b cannot be
// taken for an escaped ESC.
TEST(TerminalText, ControlCharactersAndStrayBytesAreShownEscaped)
{
    const struct
    {
        const char* what;
        // Some literals are split after a hex escape because C++ takes in every hex digit that
        // follows: unsplit, \x9b and the 2 of 2Jy would be read as one number.
        std::string given; // bytes, as the file system or the decoder has them
        std::string shown;
    } cases[] = {
        {"plain ASCII", "holiday 2024.jpg: Damaged", "holiday 2024.jpg: Damaged"},
        {"accents and wide characters kept", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.png",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.png"},
        {"an emoji kept", "\xf0\x9f\x8c\x8a.jpg", "\xf0\x9f\x8c\x8a.jpg"},
        {"a title-setting sequence of an XPM colour line",
         "\"a c #000\x1b]0;owned\x07\" unknown colour",
         "\"a c #000\\x1b]0;owned\\x07\" unknown colour"},
        {"clear screen", "\x1b[2J\x1b[H.png", "\\x1b[2J\\x1b[H.png"},
        {"new line, carriage return, tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"DEL", "x\x7fy", "x\\x7fy"},
        {"C1 control sequence introducer",
         "x\xc2\x9b"
         "2Jy",
         "x\\xc2\\x9b2Jy"},
        {"Latin-1 name, no valid UTF-8", "caf\xe9.jpg", "caf\\xe9.jpg"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"a truncated sequence", "a\xe6\x97", "a\\xe6\\x97"},
        {"an escape among stray bytes", "\xff\x1b\xfe", "\\xff\\x1b\\xfe"},
        {"a backslash, so escapes stay unambiguous", "a\\x1b.png", "a\\\\x1b.png"},
        {"a surrogate, which the converter reads", "a\xed\xa0\x80z", "a\\xed\\xa0\\x80z"},
        {"past U+10FFFF in an old six-byte form", "\xfd\x96\x96\x96\x96\x96.",
         "\\xfd\\x96\\x96\\x96\\x96\\x96."},
        {"U+10FFFF itself, a character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"a right-to-left override turning the extension round", "photo\xe2\x80\xaegpj.exe",
         "photo\\xe2\\x80\\xaegpj.exe"},
        {"embeddings, pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        {"marks",
         "a\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c"
         "b",
         "a\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9cb"},
        {"their neighbours kept: zero-width joiner, left-to-right isolate's next",
         "\xe2\x80\x8d\xe2\x81\xaa\xe2\x80\xaf", "\xe2\x80\x8d\xe2\x81\xaa\xe2\x80\xaf"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Batch::TerminalText(AsFileName(c.given)), c.shown);
    }
}

TEST(TerminalText, NoControlByteEverReachesTheTerminal)
{
    // Every single byte, alone and among text.
    for (int b = 0; b < 256; ++b)
    {
        // The closing bracket is no continuation byte, so any value from 0x80 up is invalid UTF-8
        // here, even one that could start a sequence.
        const std::string given = std::string("<") + char(b) + ">";
        const std::string shown = Batch::TerminalText(AsFileName(given));
        SCOPED_TRACE(b);
        // The bytes are read as unsigned: where char is signed, 0xe9 would be -23 and count as
        // below 0x20.
        for (unsigned char c : shown)
            EXPECT_FALSE(c < 0x20 || c == 0x7f) << shown;
        // UTF-8 writes the C1 controls U+0080 to U+009F as 0xc2 and a second byte. Finding no 0xc2
        // shows that a stray 0x9b was not turned into the character U+009B and printed as such.
        EXPECT_EQ(shown.find('\xc2'), std::string::npos) << "no C1 through: " << shown;
    }
}
// WithinColumns takes text that is already escaped and keeps the longest start that fits without
// splitting an escape. \xe9 takes four columns and a doubled backslash two. With 6 columns, caf
// uses three and the escape would end at 7, so only caf stays; with 7 it fits exactly. Columns
// left over are not filled, and text shorter than the limit comes back unchanged.
TEST(TerminalText, AProgressLineIsCutBetweenEscapesNeverInsideOne)
{
    const struct
    {
        const char* shown; // as TerminalText gives it
        unsigned columns;
        const char* kept;
    } cases[] = {
        {"caf\\xe9.jpg", 3, "caf"},
        {"caf\\xe9.jpg", 4, "caf"},
        {"caf\\xe9.jpg", 6, "caf"},
        {"caf\\xe9.jpg", 7, "caf\\xe9"},
        {"caf\\xe9.jpg", 8, "caf\\xe9."},
        {"caf\\xe9.jpg", 20, "caf\\xe9.jpg"},
        {"a\\\\b", 1, "a"},
        {"a\\\\b", 2, "a"},
        {"a\\\\b", 3, "a\\\\"},
        {"\\x1b\\x1b", 5, "\\x1b"},
        {"", 3, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shown << " in " << c.columns);
        EXPECT_EQ(Batch::WithinColumns(wxString::FromUTF8(c.shown), c.columns),
                  wxString::FromUTF8(c.kept));
    }
}
TEST(TerminalText, InAnEightBitLocaleEveryByteBeyondAsciiIsEscapedAsTheNameHoldsIt)
{
    // A Latin-1 terminal takes 0x80-0x9f for controls: nothing past ASCII
    // reaches it as it is, and a name's bytes are its Latin-1 ones.
    wxCSConv latin1("ISO-8859-1");
    ASSERT_TRUE(latin1.IsOk());
    const struct
    {
        const char* what;
        // Held as wxString rather than bytes, since the rows are decoded differently: some from
        // Latin-1, some from UTF-8.
        wxString given;
        // The bytes shown are those of the converter passed in, not of the literal: ò is given as
        // the UTF-8 pair c3 b2 but shown as \xf2, its single Latin-1 byte. Only a character that
        // Latin-1 lacks falls back to its UTF-8 bytes.
        std::string shown;
    } cases[] = {
        {"plain ASCII", "holiday.jpg", "holiday.jpg"},
        {"a Latin-1 name", wxString("caf\xe9.jpg", latin1), "caf\\xe9.jpg"},
        {"an Italian message", wxString::FromUTF8("non si pu\xc3\xb2 usare"),
         "non si pu\\xf2 usare"},
        {"a C1 control as Latin-1 has it",
         wxString("a\x9b"
                  "2J",
                  latin1),
         "a\\x9b2J"},
        {"no Latin-1 for it: its UTF-8 bytes", wxString::FromUTF8("\xe6\x97\xa5"),
         "\\xe6\\x97\\xa5"},
        {"controls and backslashes as ever", "a\x1b\\b", "a\\x1b\\\\b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string shown = Batch::TerminalText(c.given, latin1);
        EXPECT_EQ(shown, c.shown);
        // Holds for every row, whatever its expected text: the output stays within printable
        // ASCII, 0x20 to 0x7e.
        for (unsigned char b : shown)
            EXPECT_TRUE(b >= 0x20 && b < 0x7f) << shown;
    }
}
} // namespace
