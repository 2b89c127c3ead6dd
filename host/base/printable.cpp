/*
 * Walks the text once, byte by byte for ASCII and by whole sequence for UTF-8, copying what is
 * printable and escaping the rest. Each branch moves the index past what it consumed.
 */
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

void Escape(std::string& out, const char* format, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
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
      // Only one byte is skipped, so a valid character right after a broken lead still shows.
      Escape(out, "\\x%02x", c);
      ++i;
    } else if (cp < 0xA0) {
      Escape(out, "\\u%04x", cp);
      i += n;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace bvhost
