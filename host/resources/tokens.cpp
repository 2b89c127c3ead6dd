/*
 * Turns a resource file into tokens and gives the parsers a cursor and number readers to work
 * with. ReadFile loads the bytes, and constructing a Cursor tokenizes them and checks the braces
 * before any parser sees a token. Errors of every stage leave as a ResourceError. The token list
 * is not changed after construction, so references returned by the cursor stay valid while it
 * lives.
 */
#include "resources/tokens.h"

#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace bvhost::resource {
namespace {

namespace fs = std::filesystem;

// Resource files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// The layout's reader descends once per brace. A real description nests a
// handful of groups; this many keeps the descent a few kilobytes of stack.
constexpr int kMaxNesting = 64;
// A token takes some fifty bytes however short it is: a file of nothing but
// ';' would take fifty times its size. A description has a few hundred.
constexpr size_t kMaxTokens = size_t{1} << 18;

}  // namespace

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw ResourceError(file + ":" + std::to_string(line) + ": " + what);
}

std::string NotARegularFile(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::not_found: return "missing file";
    case fs::file_type::directory: return "a folder, not a file";
    case fs::file_type::fifo: return "a FIFO, not a regular file";
    case fs::file_type::block:
    case fs::file_type::character: return "a device, not a regular file";
    case fs::file_type::socket: return "a socket, not a regular file";
    default: return "not a regular file";
  }
}

std::string ReadFile(const fs::path& file) {
  std::error_code ec;
  // Through symbolic links, as a read goes; what is there, named as what it is.
  const fs::file_status status = fs::status(file, ec);
  // A missing file may set ec as well; it is let through so that the next check can call it
  // missing.
  if (ec && status.type() != fs::file_type::not_found) throw ResourceError(file.string() + ": " + ec.message());
  // Must come before the open, since opening a FIFO for reading can block until something writes
  // to it.
  if (!fs::is_regular_file(status)) throw ResourceError(file.string() + ": " + NotARegularFile(status));
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) throw ResourceError(file.string() + ": cannot read file");
  // Checked before the buffer is allocated. The limit is 16 << 20 = 16777216 bytes, and a file of
  // exactly that size passes.
  if (size > kMaxFileSize) throw ResourceError(file.string() + ": too large for a resource file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ResourceError(file.string() + ": cannot read file");
  // At its size in one piece, not grown as it is read: the peak is the file.
  std::string text(static_cast<size_t>(size), '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // Cuts the zero bytes left at the end when fewer bytes arrived than the size promised.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) throw ResourceError(file.string() + ": cannot read file");
  // A full read with a byte still waiting means the file grew after its size was taken.
  if (text.size() == size && in.peek() != std::char_traits<char>::eof())
    throw ResourceError(file.string() + ": changed while it was read");
  return text;
}

// ---------------------------------------------------------------------------------
// Tokens, shared by the layout, the headers and the string tables.

namespace {

// Plain ASCII ranges, so the result depends neither on the locale nor on whether char is signed.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Returns -1 for anything but a hex digit; ParseInteger relies on that to reject stray characters.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string* s, unsigned code) {
  if (code < 0x80) {
    *s += static_cast<char>(code);
  } else if (code < 0x800) {
    *s += static_cast<char>(0xC0 | (code >> 6));
    *s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *s += static_cast<char>(0xE0 | (code >> 12));
    *s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *s += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Each branch consumes at least one byte or throws, so the loop ends. A token carries the line it
// starts on, and the list is never empty because an End token closes it.
std::vector<Token> Tokenize(const std::string& src, const std::string& file) {
  std::vector<Token> out;
  int depth = 0;  // of braces, refused before the tokens of a deep file take memory
  const size_t n = src.size();
  size_t i = src.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // editors on Windows add a BOM
  int line = 1;
  // Reads past the end as '\0', so looking ahead needs no bounds test of its own.
  auto at = [&](size_t k) { return k < n ? src[k] : '\0'; };
  while (i < n) {
    const char c = src[i];
    // Tested before each step, so the list never exceeds 262144 tokens plus the End token.
    if (out.size() == kMaxTokens)
      Fail(file, line, "more than " + std::to_string(kMaxTokens) + " tokens, too many for a resource file");
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && at(i + 1) == '/') {
      while (i < n && src[i] != '\n') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      const int start = line;
      for (i += 2;; ++i) {
        if (i >= n) Fail(file, start, "comment is never closed");
        if (src[i] == '*' && at(i + 1) == '/') break;
        if (src[i] == '\n') ++line;
      }
      i += 2;
    } else if (IsIdentStart(c)) {
      const size_t b = i;
      while (i < n && IsIdentChar(src[i])) ++i;
      out.push_back({TokenKind::Ident, src.substr(b, i - b), line});
    } else if (IsDigit(c)) {
      // Taken whole (1.5e-3, 0x1F, 12abc) and judged by whoever needs the value.
      const size_t b = i;
      const bool hex = c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X');
      while (i < n) {
        const char d = src[i];
        // A sign belongs to the number only after an exponent letter: 1.5e-3 is one token, 3-2 is
        // three. In hex, e is a digit, so 0x1E-3 splits at the minus.
        const bool exponentSign = !hex && (d == '+' || d == '-') && (src[i - 1] == 'e' || src[i - 1] == 'E');
        if (!IsIdentChar(d) && d != '.' && !exponentSign) break;
        ++i;
      }
      out.push_back({TokenKind::Number, src.substr(b, i - b), line});
    } else if (c == '"') {
      const int start = line;
      std::string text;
      for (++i;;) {
        // A string may not span lines; this stops a lost quote from swallowing the following ones.
        if (i >= n || src[i] == '\n') Fail(file, start, "string is never closed");
        const char d = src[i++];
        if (d == '"') break;
        if (d != '\\') {
          text += d;
          continue;
        }
        // A backslash as the last byte yields '\0' here and is reported below as an unclosed
        // string.
        const char e = at(i++);
        switch (e) {
          case '"': text += '"'; break;
          case '\\': text += '\\'; break;
          case '\'': text += '\''; break;
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          case 'r': text += '\r'; break;
          case 'u': {
            unsigned code = 0;
            for (int k = 0; k < 4; ++k) {
              // Exactly four digits are taken, high one first: 00e9 adds up to 233. A closing
              // quote that comes too early fails as a non-digit.
              const int h = HexValue(at(i++));
              if (h < 0) Fail(file, line, "\\u needs four hex digits");
              code = code * 16 + static_cast<unsigned>(h);
            }
            AppendUtf8(&text, code);
            break;
          }
          default:
            if (e == '\n' || e == '\0') Fail(file, start, "string is never closed");
            Fail(file, line, std::string("unknown escape '\\") + e + "' in string");
        }
      }
      out.push_back({TokenKind::String, std::move(text), line});
    } else if (c > ' ' && c < 0x7F) {
      if (c == '{' && ++depth > kMaxNesting)
        Fail(file, line, "braces nest deeper than " + std::to_string(kMaxNesting) + " levels");
      // A stray '}' must not push the depth below zero, or deeper nesting would get past the
      // limit; CheckBraces reports it later.
      if (c == '}' && depth > 0) --depth;
      out.push_back({TokenKind::Punct, std::string(1, c), line});
      ++i;
    } else {
      // Bytes from 0x80 up arrive here with signed and unsigned char alike, and the cast prints
      // them as 128 to 255. Strings and comments may contain them.
      Fail(file, line, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)) + " outside a string");
    }
  }
  // Cursor clamps its position to this last token, so peeking or stepping beyond the end keeps
  // giving End.
  out.push_back({TokenKind::End, "", line});
  return out;
}

// Checked before parsing: a lost brace otherwise shows up as a confusing error
// somewhere further down the file.
void CheckBraces(const std::vector<Token>& tokens, const std::string& file) {
  std::vector<int> open;
  for (const Token& t : tokens) {
    // Skips string tokens, whose text may itself be a brace.
    if (t.kind != TokenKind::Punct) continue;
    if (t.text == "{") {
      open.push_back(t.line);
    } else if (t.text == "}") {
      if (open.empty()) Fail(file, t.line, "unbalanced braces: '}' without a matching '{'");
      open.pop_back();
    }
  }
  if (!open.empty()) Fail(file, open.back(), "unbalanced braces: '{' is never closed");
}

}  // namespace

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::String: return "a string";
    default: return "'" + t.text + "'";
  }
}

// file_ is declared before tokens_ and so is initialized first. Tokenize must be given file_,
// because the parameter has already been moved from.
Cursor::Cursor(const std::string& text, std::string file) : file_(std::move(file)), tokens_(Tokenize(text, file_)) {
  CheckBraces(tokens_, file_);
}

bool ParseInteger(const std::string& text, int64_t* out) {
  size_t i = 0;
  int base = 10;
  // A bare 0x is too short for this test and then fails as decimal on the x. A leading zero does
  // not mean octal: 010 is 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = HexValue(text[i]);
    if (d < 0 || d >= base) return false;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Keeps the result within int64_t, so callers can negate it without overflow.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

bool IsNegativeNumber(const Cursor& c) { return c.IsPunct("-") && c.Peek(1).kind == TokenKind::Number; }

int32_t ReadInt32(Cursor& c, const std::string& what) {
  const bool negative = IsNegativeNumber(c);
  if (negative) c.Next();
  const Token& t = c.Peek();
  int64_t v = 0;
  if (t.kind != TokenKind::Number || !ParseInteger(t.text, &v))
    c.FailHere("expected " + what + ", found " + Describe(t));
  if (negative) v = -v;
  // The sign is applied in 64 bits before this test, so -2147483648 passes while 2147483648 does
  // not.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    c.FailHere("value " + std::string(negative ? "-" : "") + t.text + " does not fit in 32 bits");
  // Stepped over only after the checks, so that their messages carry the line of the number.
  c.Next();
  return static_cast<int32_t>(v);
}

}  // namespace bvhost::resource
