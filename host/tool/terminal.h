// What the tool knows of the terminal it talks to: whether a stream is one,
// how wide it is, and whether colour is wanted there.
#pragma once

#include <string>

namespace bvtool {

enum class Stream { kIn, kOut, kErr };

bool IsTerminal(Stream stream);

// The width of the terminal on standard output; when it is none (a pipe, a
// file), COLUMNS when that is a number of 1 or more; else 80.
int TerminalColumns();

// Colour only for a terminal, and never when NO_COLOR is set to anything
// but "" (no-color.org) or the terminal is "dumb".
bool ColourWanted(Stream stream);

enum class Colour { kError, kWarning, kOn, kOff, kDefault, kCurrent };

// `text` in the colour, when `enabled`; else `text` as it is.
std::string Paint(const std::string& text, Colour colour, bool enabled);

}  // namespace bvtool
