// Text from a scene (object names above all) made safe to show on a
// terminal: control characters (C0, DEL, C1), characters that are invisible
// or reorder the text (format characters such as U+200B, U+FEFF, the bidi
// controls U+202E and U+2066, variation selectors, line and paragraph
// separators, Hangul fillers, spaces other than U+0020) and bytes that are
// no UTF-8 are shown as escapes (\n, \t, \x1b, \u009b, \u200b,
// \U000e0041), and a backslash as \\, so a name can never begin a line of its
// own, send the terminal an escape sequence or pass for another, and two
// texts never show alike. Anything else, UTF-8 text included, is shown as it
// is.
#pragma once

#include <cstdint>
#include <string>

namespace bvhost {

std::string Printable(const std::string& text);

// A name as Printable shows it, and a space that begins or ends it as \x20:
// in a column or at a line's end "a " would show as "a".
std::string PrintableName(const std::string& name);

// A message, which may quote words already shown by Printable: escaped as
// Printable does, but its backslashes left as they are.
std::string PrintableMessage(const std::string& message);

// Whether `text` holds a character that is invisible or reorders the text
// (which a terminal, unlike a control character, shows as it is).
bool HoldsInvisible(const std::string& text);
// Whether the character is one of those.
bool Invisible(uint32_t codePoint);

}  // namespace bvhost
