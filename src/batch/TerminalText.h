// Text for a terminal that a picture cannot take over: file names, the
// decoder's words and every cause come from outside, and a control
// character among them (an escape sequence in an XPM's colour line, a name
// made to hold one) would retitle, clear or rewrite the user's terminal.

#ifndef BATCH_TERMINALTEXT_H
#define BATCH_TERMINALTEXT_H

#include <wx/strconv.h>
#include <wx/string.h>

#include <string>

namespace Batch
{
// The text's bytes in UTF-8, each control character (C0, DEL, C1, and the
// controls of writing direction, which reorder what follows) shown as \xNN
// of its bytes, a backslash as \\, and each byte of a file name that
// was no valid text (kept by the file-name converter as a stand-in
// character) as \xNN of that byte, so that a name can be copied back into a
// shell's $'...'. Every other character, non-ASCII included, is kept.
std::string TerminalText(const wxString& text);

// The same for a terminal of an 8-bit locale (Latin-1, say), which may take
// any byte past 0x7f for a control: every character past ASCII shown as
// \xNN of its bytes in the locale's encoding (locale), as a name holds
// them there, or of its UTF-8 bytes where the encoding has none for it.
std::string TerminalText(const wxString& text, const wxMBConv& locale);

// The start of shown (TerminalText's, read back as text) that takes at most
// columns on a terminal: a wide character takes two, a combining one none.
// An escape is kept whole or left out: a \xNN cut short would show another
// byte than the name holds.
wxString WithinColumns(const wxString& shown, unsigned columns);
} // namespace Batch

#endif
