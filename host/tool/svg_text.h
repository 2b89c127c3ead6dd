// Text in an SVG picture: what XML 1.0 may hold, names escaped as the tool
// shows them, and lengths counted in characters.
#pragma once

#include <cstddef>
#include <string>

namespace bvtool {

// `text` made safe for XML 1.0 in UTF-8: markup characters escaped, control
// characters shown as their symbols, invisible ones as 'show' escapes them,
// bytes that are no UTF-8 read as Latin-1.
std::string XmlText(const std::string& text);

// At most `n` characters of `s` (counting UTF-8 sequences as one), "…" after
// what is cut off.
std::string Shortened(const std::string& s, size_t n);

// The characters of `s`, counting UTF-8 sequences as one.
size_t Characters(const std::string& s);

}  // namespace bvtool
