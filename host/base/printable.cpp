#include "base/printable.h"

#include <cstdint>
#include <cstdio>

namespace bvhost {

namespace {

// The length of the well-formed UTF-8 sequence at `s` (at most `left`
// bytes), 0 when there is none; the code point goes to *cp.
size_t Utf8Sequence(const unsigned char* s, size_t left, uint32_t* cp) {
  // C0, C1 and F5 up can start no valid sequence, so they are refused here along with stray
  // continuation bytes.
  const unsigned char c = s[0];
  size_t n = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, *cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, *cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, *cp = c & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (s[i] & 0x3Fu);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: E0 80 80 has the right shape
  // but decodes to 0, below 0x800.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that show nothing, or change how what follows shows: those
// that are ignorable by default (the format characters such as the soft
// hyphen, zero-width spaces and joiners, bidi marks, embeddings, overrides
// and isolates, the byte-order mark and the tags; the combining grapheme
// joiner, the variation selectors, the Hangul fillers and the code points
// kept for more of them), the Arabic number signs and the other format
// characters, the line and paragraph separators, and the spaces other than
// U+0020, which show as it does (the no-break, wide and narrow spaces, the
// Braille blank).
bool Hidden(uint32_t cp) {
  static const uint32_t kRanges[][2] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const auto& r : kRanges)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

void Escape(std::string& out, const char* format, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

namespace {

std::string Escaped(const std::string& text, bool backslashes, bool edges) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
    if (c == '\\' && backslashes) {
      out += "\\\\";
      ++i;
      continue;
    }
    // A space that begins or ends a name shows as nothing (in a column,
    // at a line's end): "a " would show as "a".
    if (c == ' ' && edges && (i == 0 || i + 1 == text.size())) {
      out += "\\x20";
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x80) {
      Escape(out, "\\x%02x", c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(s + i, text.size() - i, &cp);
    if (n == 0) {
      Escape(out, "\\x%02x", c);
      ++i;
    } else if (cp < 0xA0 || Hidden(cp)) {
      Escape(out, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
      i += n;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string Printable(const std::string& text) { return Escaped(text, true, false); }

std::string PrintableName(const std::string& name) { return Escaped(name, true, true); }

std::string PrintableMessage(const std::string& message) { return Escaped(message, false, false); }

bool Invisible(uint32_t codePoint) { return Hidden(codePoint); }

bool HoldsInvisible(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = s[i] < 0x80 ? 0 : Utf8Sequence(s + i, text.size() - i, &cp);
    if (n > 0 && Hidden(cp)) return true;
    i += n > 0 ? n : 1;
  }
  return false;
}

}  // namespace bvhost
