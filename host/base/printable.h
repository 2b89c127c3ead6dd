// Text from a scene (object names above all) made safe to show on a
// terminal: control characters (C0, DEL, C1) and bytes that are no UTF-8 are
// shown as escapes (\n, \t, \x1b, \u009b), so a name can never begin a line
// of its own or send the terminal an escape sequence. Anything else, UTF-8
// text included, is shown as it is.
#pragma once

#include <string>

namespace bvhost {

std::string Printable(const std::string& text);

}  // namespace bvhost
