/*
 * Reads a plug-in's resource folder and turns each description's three text files into one
 * DescriptionResource. Load checks the folder's global symbols and strings; FindDescription then
 * parses a description on first request and caches it. All the parsers work on a Cursor over
 * tokens. The header yields a symbol table, LayoutParser uses it to build the element list, and
 * ApplyStrings adds the labels last, because it needs both. Errors travel as exceptions up to the
 * two public functions, which turn them into a message and a null result.
 */
#include "resource_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace bvhost {
namespace {

namespace fs = std::filesystem;

// Malformed or missing input. Thrown inside the parsers and turned into the caller's
// message at the public functions, so no half-built description ever escapes.
struct ResourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets functions such as Resolve end in a Fail call without a return value after
// it.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw ResourceError(file + ":" + std::to_string(line) + ": " + what);
}

void SetError(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// Resource files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// The size is tested before the content is read, so an oversized file is never pulled into memory.
// Binary mode leaves carriage returns in the text, and Tokenize skips them as blanks.
std::string ReadFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw ResourceError(file.string() + ": missing file");
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) throw ResourceError(file.string() + ": cannot read file");
  if (size > kMaxFileSize) throw ResourceError(file.string() + ": too large for a resource file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ResourceError(file.string() + ": cannot read file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ResourceError(file.string() + ": cannot read file");
  return text;
}

// ---------------------------------------------------------------------------------
// Tokens, shared by the layout, the headers and the string tables.

enum class TokenKind { Ident, Number, String, Punct, End };

// A Punct token holds exactly one character. An End token has empty text and the line on which the
// input stopped.
struct Token {
  TokenKind kind;
  std::string text;  // a string token holds its unescaped text
  int line;
};

// Plain ASCII ranges keep the result independent of the locale, and also of whether char is
// signed.
bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// FindDescription applies this before it builds file paths from a name, so something like "../x"
// is turned down without touching the disk.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// Returns -1 for anything that is not a hex digit. Letters give 10 to 15 whatever base the caller
// works in, so ParseInteger compares the result with its own base.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes are enough because the code comes from four hex digits and cannot exceed 0xFFFF. For
// example 0xE9 takes the middle branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29,
// giving 0xA9.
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

// One pass over the text, in which every branch either moves i forward or fails. Comments and
// blanks leave no token, so line numbers are the only trace of line breaks; ParseHeader relies on
// them to find where a directive ends.
std::vector<Token> Tokenize(const std::string& src, const std::string& file) {
  std::vector<Token> out;
  const size_t n = src.size();
  size_t i = src.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // editors on Windows add a BOM
  int line = 1;
  // Reading past the end gives '\0', so lookahead needs no bounds check of its own.
  auto at = [&](size_t k) { return k < n ? src[k] : '\0'; };
  while (i < n) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && at(i + 1) == '/') {
      while (i < n && src[i] != '\n') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      // The opening line is remembered because line moves on inside the comment, and the error
      // should point to where it began.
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
        // A sign belongs to the number only right after an exponent letter. In 1.5e-3 the minus
        // stays inside the token, while in 0x1E+5 the E is a hex digit and the number ends before
        // the plus. The look back at src[i - 1] stays inside the token, since its first character
        // is a digit.
        const bool exponentSign = !hex && (d == '+' || d == '-') && (src[i - 1] == 'e' || src[i - 1] == 'E');
        if (!IsIdentChar(d) && d != '.' && !exponentSign) break;
        ++i;
      }
      out.push_back({TokenKind::Number, src.substr(b, i - b), line});
    } else if (c == '"') {
      const int start = line;
      std::string text;
      for (++i;;) {
        // A string has to close on its own line; longer text is written as several strings, which
        // ReadStrings joins.
        if (i >= n || src[i] == '\n') Fail(file, start, "string is never closed");
        const char d = src[i++];
        if (d == '"') break;
        if (d != '\\') {
          text += d;
          continue;
        }
        // If the backslash was the last byte, this yields '\0' and the default case reports an
        // unclosed string.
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
            // Each digit multiplies the total by 16 and adds its own value: 00E9 runs through 0,
            // 0, 14 and 14 * 16 + 9 = 233.
            for (int k = 0; k < 4; ++k) {
              const int h = HexValue(at(i++));
              if (h < 0) Fail(file, line, "\\u needs four hex digits");
              code = code * 16 + static_cast<unsigned>(h);
            }
            AppendUtf8(&text, code);
            break;
          }
          default:
            // A backslash does not continue a string onto the next line.
            if (e == '\n' || e == '\0') Fail(file, start, "string is never closed");
            Fail(file, line, std::string("unknown escape '\\") + e + "' in string");
        }
      }
      out.push_back({TokenKind::String, std::move(text), line});
    } else if (c > ' ' && c < 0x7F) {
      // A minus sign is a token of its own here, so a negative number arrives as two tokens and
      // IsNegativeNumber puts them together again.
      out.push_back({TokenKind::Punct, std::string(1, c), line});
      ++i;
    } else {
      Fail(file, line, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)) + " outside a string");
    }
  }
  // The closing End token also means that the list is never empty, which Cursor::Peek needs when
  // it subtracts 1 from the size.
  out.push_back({TokenKind::End, "", line});
  return out;
}

// Checked before parsing: a lost brace otherwise shows up as a confusing error
// somewhere further down the file.
void CheckBraces(const std::vector<Token>& tokens, const std::string& file) {
  // Holds the line of each brace still open, innermost last. Braces inside strings are String
  // tokens and do not count.
  std::vector<int> open;
  for (const Token& t : tokens) {
    if (t.kind != TokenKind::Punct) continue;
    if (t.text == "{") {
      open.push_back(t.line);
    } else if (t.text == "}") {
      if (open.empty()) Fail(file, t.line, "unbalanced braces: '}' without a matching '{'");
      open.pop_back();
    }
  }
  // The innermost open brace is the one reported.
  if (!open.empty()) Fail(file, open.back(), "unbalanced braces: '{' is never closed");
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::String: return "a string";
    default: return "'" + t.text + "'";
  }
}

// The token list does not change after construction, so references from Peek and Next stay valid
// as long as the Cursor lives. The parsers depend on this when they hold a token across later
// calls to Next.
class Cursor {
 public:
  // Members are initialised in the order of their declaration, so file_ must stay declared before
  // tokens_, whose initialiser uses it.
  Cursor(const std::string& text, std::string file) : file_(std::move(file)), tokens_(Tokenize(text, file_)) {
    CheckBraces(tokens_, file_);
  }

  const std::string& file() const { return file_; }
  // Looking too far ahead gives the End token, so callers can test two or three tokens without
  // checking how many are left.
  const Token& Peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    // The position stops at the End token, and further calls return that token again.
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  bool AtEnd() const { return Peek().kind == TokenKind::End; }
  bool IsPunct(const char* p, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Punct && t.text == p;
  }
  bool IsIdent(size_t ahead = 0) const { return Peek(ahead).kind == TokenKind::Ident; }
  bool IsWord(const char* w, size_t ahead = 0) const { return IsIdent(ahead) && Peek(ahead).text == w; }

  const Token& ExpectIdent(const std::string& what) {
    if (!IsIdent()) FailHere("expected " + what + ", found " + Describe(Peek()));
    return Next();
  }
  void ExpectPunct(const char* p, const std::string& where) {
    if (!IsPunct(p)) FailHere(std::string("expected '") + p + "' " + where + ", found " + Describe(Peek()));
    Next();
  }
  // Reports the line of the token not yet consumed, so a parser has to call it before Next moves
  // past the offending token.
  [[noreturn]] void FailHere(const std::string& what) const { Fail(file_, Peek().line, what); }

 private:
  std::string file_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Decimal or 0x hex; false for anything else (fractions, suffixes) or beyond 64 bits.
bool ParseInteger(const std::string& text, int64_t* out) {
  size_t i = 0;
  int base = 10;
  // A bare "0x" is too short for this test; it is read as decimal and refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = HexValue(text[i]);
    if (d < 0 || d >= base) return false;
    // Tests for overflow before multiplying. With 18446744073709551616, one more than the 64-bit
    // maximum, value is 1844674407370955161 when the last digit 6 arrives, and the limit is
    // 1844674407370955160, so the number is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // The text carries no sign, so callers negate the result themselves. Keeping it within int64_t
  // means that negation cannot overflow.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

// Looks only, and consumes nothing. A minus in front of an identifier does not count.
bool IsNegativeNumber(const Cursor& c) { return c.IsPunct("-") && c.Peek(1).kind == TokenKind::Number; }

// An optionally negative integer literal that fits an Int32.
int32_t ReadInt32(Cursor& c, const std::string& what) {
  const bool negative = IsNegativeNumber(c);
  if (negative) c.Next();
  const Token& t = c.Peek();
  int64_t v = 0;
  if (t.kind != TokenKind::Number || !ParseInteger(t.text, &v)) c.FailHere("expected " + what + ", found " + Describe(t));
  // The sign goes in before the range test, so -2147483648 is accepted while 2147483648 is not.
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    c.FailHere("value " + std::string(negative ? "-" : "") + t.text + " does not fit in 32 bits");
  // The number is consumed only once it has passed, so both errors above name its own line.
  c.Next();
  return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------------
// What the host itself defines.

struct Symbol {
  int32_t value;
  // Quoted in the message about a second definition; host symbols carry 0 because no file defines
  // them.
  int line;
};
using SymbolTable = std::map<std::string, Symbol>;

// An element the host adds to a description when its layout has an INCLUDE. The label is a default
// that the string table may replace.
struct BuiltinElement {
  const char* kind;
  const char* symbol;
  int32_t id;
  const char* label;
  const char* parent;  // symbol of the enclosing built-in group, or null
};

// A group must stand before the elements that name it as parent, because Include looks the parent
// up among those already added.
constexpr BuiltinElement kBaseElements[] = {
    {"GROUP", "ID_BASELIST_PROPERTIES", 996, "Basic", nullptr},
    {"STRING", "ID_BASELIST_NAME", 900, "Name", "ID_BASELIST_PROPERTIES"},
    {"GROUP", "ID_TAGPROPERTIES", 998, "Tag", nullptr},
};

// Expression tags get nothing beyond the base of every tag in this host.
bool IsKnownInclude(const std::string& name) { return name == "Tbase" || name == "Texpression"; }

// Built on the first call and shared from then on by the headers, the layouts and the string
// tables.
const SymbolTable& Builtins() {
  static const SymbolTable table = [] {
    SymbolTable t;
    for (const BuiltinElement& e : kBaseElements) t[e.symbol] = {e.id, 0};
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------
// Headers: `enum [name] { A = 1000, B, C = -2, D = A, };`, include guards and other
// preprocessor lines (skipped, except `#define NAME number`).

SymbolTable ParseHeader(const std::string& file, const std::string& text) {
  // Enumerators and #define constants end up in one table, so a name may be defined once per file,
  // whichever form it uses.
  Cursor c(text, file);
  SymbolTable symbols;
  // Refuses host names as well as repeats, so a header cannot change what a name such as
  // ID_BASELIST_NAME means in a layout.
  auto define = [&](const Token& name, int32_t value) {
    if (Builtins().count(name.text)) Fail(file, name.line, "'" + name.text + "' is a host symbol and cannot be redefined");
    const auto it = symbols.find(name.text);
    if (it != symbols.end())
      Fail(file, name.line, "'" + name.text + "' is already defined at line " + std::to_string(it->second.line));
    symbols[name.text] = {value, name.line};
  };

  while (!c.AtEnd()) {
    if (c.IsPunct("#")) {
      // The directive runs to the last token on the same line as its '#'.
      const int line = c.Next().line;
      std::vector<const Token*> rest;
      while (!c.AtEnd() && c.Peek().line == line) rest.push_back(&c.Next());
      if (rest.size() >= 3 && rest[0]->text == "define" && rest[1]->kind == TokenKind::Ident) {
        // Without the '#', `#define A 5` leaves three tokens and `#define A -5` leaves four.
        // Guards such as `#define A`, aliases and expressions fit neither form and are skipped
        // without an error.
        const bool negative = rest.size() == 4 && rest[2]->text == "-";
        const Token* number = rest[negative ? 3 : 2];
        int64_t v = 0;
        if (rest.size() == (negative ? 4u : 3u) && number->kind == TokenKind::Number && ParseInteger(number->text, &v)) {
          if (negative) v = -v;
          if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            Fail(file, line, "value of '" + rest[1]->text + "' does not fit in 32 bits");
          define(*rest[1], static_cast<int32_t>(v));
        }
      }
      continue;
    }
    if (!c.IsWord("enum")) c.FailHere("expected an enum, found " + Describe(c.Peek()));
    c.Next();
    if (c.IsIdent()) c.Next();  // the enum's own name means nothing here
    c.ExpectPunct("{", "after enum");
    // Wider than the stored value, so that the number after 2147483647 can be held and then
    // refused if an enumerator takes it.
    int64_t next = 0;
    while (!c.IsPunct("}")) {
      const Token& name = c.ExpectIdent("an enumerator");
      int64_t value = next;
      if (c.IsPunct("=")) {
        c.Next();
        if (c.IsIdent()) {
          const Token& ref = c.Next();
          // Only names defined earlier in this file, or by the host, are found here; a forward
          // reference fails.
          const auto own = symbols.find(ref.text);
          const auto host = Builtins().find(ref.text);
          if (own != symbols.end()) value = own->second.value;
          else if (host != Builtins().end()) value = host->second.value;
          else Fail(file, ref.line, "'" + ref.text + "' is not defined before its use");
        } else {
          value = ReadInt32(c, "a value for '" + name.text + "'");
        }
      }
      if (value > std::numeric_limits<int32_t>::max())
        Fail(file, name.line, "value of '" + name.text + "' does not fit in 32 bits");
      define(name, static_cast<int32_t>(value));
      // Counting goes on from the latest value: with A = 1000 the next plain name gets 1001, and
      // after C = -2 it would get -1.
      next = value + 1;
      // The loop test comes straight after the comma, so a trailing comma before '}' is accepted.
      if (c.IsPunct(",")) {
        c.Next();
      } else if (!c.IsPunct("}")) {
        c.FailHere("expected ',' or '}' after '" + name.text + "', found " + Describe(c.Peek()));
      }
    }
    c.Next();
    c.ExpectPunct(";", "after the enum");
  }
  return symbols;
}

// ---------------------------------------------------------------------------------
// String tables: `STRINGTABLE [name] { KEY "text"; KEY "text" { CYCLEKEY "text"; } }`.
// Adjacent strings are joined, as in C.

struct StringEntry {
  std::string text;
  int line;
};

// Kept unresolved because the string table is parsed without the header's symbols; ApplyStrings
// works out the value later.
struct CycleLabel {
  Token key;  // symbol or number, resolved against the description
  bool negative;
  StringEntry label;
};

// Strings and cycle labels are stored apart because a key may have either one or both. cycleLines
// has the same keys as cycles and serves the error messages.
struct StringTable {
  std::string name;
  int nameLine = 1;
  std::map<std::string, StringEntry> strings;
  std::map<std::string, std::vector<CycleLabel>> cycles;
  std::map<std::string, int> cycleLines;
};

// Returns an empty text when no string follows, so callers check for a String token first where
// one is required.
std::string ReadStrings(Cursor& c) {
  std::string text;
  while (c.Peek().kind == TokenKind::String) text += c.Next().text;
  return text;
}

StringTable ParseStringTable(const std::string& file, const std::string& text) {
  Cursor c(text, file);
  StringTable table;
  if (!c.IsWord("STRINGTABLE")) c.FailHere("expected STRINGTABLE, found " + Describe(c.Peek()));
  c.Next();
  // Recorded even when the name is left out, so that a mismatch found later can still point to a
  // line.
  table.nameLine = c.Peek().line;
  if (c.IsIdent()) table.name = c.Next().text;
  c.ExpectPunct("{", "to open the STRINGTABLE");
  while (!c.IsPunct("}")) {
    const Token& key = c.ExpectIdent("a symbol");
    // A key takes one of three forms: a string and ';', a string and a block of labels, or a block
    // alone. String and block may therefore also come as two separate entries for the same key.
    if (c.Peek().kind == TokenKind::String) {
      if (table.strings.count(key.text))
        Fail(file, key.line, "'" + key.text + "' has a string already at line " +
                                 std::to_string(table.strings[key.text].line));
      table.strings[key.text] = {ReadStrings(c), key.line};
      if (!c.IsPunct("{")) {
        c.ExpectPunct(";", "after the string of '" + key.text + "'");
        continue;
      }
    } else if (!c.IsPunct("{")) {
      c.FailHere("expected a string for '" + key.text + "', found " + Describe(c.Peek()));
    }
    // Labels of a cycle's entries.
    if (table.cycleLines.count(key.text)) Fail(file, key.line, "'" + key.text + "' has cycle labels already");
    table.cycleLines[key.text] = key.line;
    // The reference stays valid during the loop because map entries do not move.
    std::vector<CycleLabel>& labels = table.cycles[key.text];
    c.Next();
    while (!c.IsPunct("}")) {
      const bool negative = IsNegativeNumber(c);
      if (negative) c.Next();
      const Token& entry = c.Peek();
      if (entry.kind != TokenKind::Ident && entry.kind != TokenKind::Number)
        c.FailHere("expected a cycle key, found " + Describe(entry));
      c.Next();
      if (c.Peek().kind != TokenKind::String)
        c.FailHere("expected a string for cycle key '" + entry.text + "', found " + Describe(c.Peek()));
      std::string label = ReadStrings(c);
      c.ExpectPunct(";", "after the string of '" + entry.text + "'");
      // The label takes the line of its key, so errors found in ApplyStrings point to the start of
      // the entry.
      labels.push_back({entry, negative, {std::move(label), entry.line}});
    }
    c.Next();
    // A semicolon after the closing brace is optional.
    if (c.IsPunct(";")) c.Next();
  }
  c.Next();
  if (!c.AtEnd()) c.FailHere("unexpected " + Describe(c.Peek()) + " after the end of the STRINGTABLE");
  return table;
}

// ---------------------------------------------------------------------------------
// Layouts: `CONTAINER name { NAME x; INCLUDE y; GROUP [ID] { settings; elements } }`,
// elements `KIND SYMBOL { settings; CYCLE { KEY; } ACCEPT { TYPE; } }`.

const std::set<std::string>& ElementKinds() {
  // A kind outside this list is an error in ParseElement, so a new element kind has to be added
  // here first.
  static const std::set<std::string> kinds = {
      "GROUP",      "BOOL", "LONG",      "REAL",     "VECTOR", "MATRIX",   "STRING",     "STATICTEXT",
      "BUTTON",     "LINK", "SHADERLINK", "IN_EXCLUDE", "SEPARATOR", "BASETIME", "COLOR", "FILENAME",
      "SPLINE",     "GRADIENT", "TEXTURE", "FONT"};
  return kinds;
}

// An element without a symbol keeps id 0 and is not entered in the id map, so a layout can hold
// many of them.
bool IdIsOptional(const std::string& kind) {
  return kind == "GROUP" || kind == "SEPARATOR" || kind == "STATICTEXT";
}

// Kinds that may carry an ACCEPT or REFUSE block.
bool TakesTypeList(const std::string& kind) {
  return kind == "IN_EXCLUDE" || kind == "LINK" || kind == "SHADERLINK";
}

// A recursive descent parser that appends elements to one flat list, where a child refers to its
// group by index. The id maps grow along with that list and are not reset, so one object parses
// one file.
class LayoutParser {
 public:
  LayoutParser(const std::string& file, const std::string& text, const SymbolTable& symbols, std::string headerName)
      : c_(text, file), symbols_(symbols), headerName_(std::move(headerName)) {}

  // Fills everything but the labels; returns the symbol that names the title.
  std::string Parse(const std::string& expectedName, DescriptionResource* out) {
    out_ = out;
    if (!c_.IsWord("CONTAINER")) c_.FailHere("expected CONTAINER, found " + Describe(c_.Peek()));
    c_.Next();
    const Token& name = c_.ExpectIdent("the name of the CONTAINER");
    if (name.text != expectedName)
      Fail(c_.file(), name.line, "CONTAINER '" + name.text + "' does not match the file name '" + expectedName + "'");
    out_->name = name.text;
    // Without a NAME setting the container's own name serves as the title symbol.
    std::string titleSymbol = name.text;
    bool haveName = false;
    c_.ExpectPunct("{", "after CONTAINER " + name.text);
    while (!c_.IsPunct("}")) {
      if (c_.IsWord("NAME")) {
        const int line = c_.Next().line;
        if (haveName) Fail(c_.file(), line, "NAME is given twice");
        haveName = true;
        titleSymbol = c_.ExpectIdent("a symbol after NAME").text;
        c_.ExpectPunct(";", "after NAME " + titleSymbol);
      } else if (c_.IsWord("INCLUDE")) {
        c_.Next();
        const Token& include = c_.ExpectIdent("a description after INCLUDE");
        Include(include);
        c_.ExpectPunct(";", "after INCLUDE " + include.text);
      } else if (c_.IsIdent() && (ElementKinds().count(c_.Peek().text) || StartsBlock())) {
        // A parent of -1 marks an element at the top level.
        ParseElement(-1);
      } else {
        c_.FailHere("expected NAME, INCLUDE or an element, found " + Describe(c_.Peek()));
      }
    }
    c_.Next();
    if (!c_.AtEnd()) c_.FailHere("unexpected " + Describe(c_.Peek()) + " after the end of CONTAINER " + name.text);
    return titleSymbol;
  }

 private:
  // `WORD {` or `WORD WORD {`: an element (or a setting block inside one).
  bool StartsBlock() const { return c_.IsPunct("{", 1) || (c_.IsIdent(1) && c_.IsPunct("{", 2)); }

  // The header is searched before the host's symbols, but the order cannot change the result,
  // since ParseHeader refuses host names.
  int32_t Resolve(const Token& symbol) const {
    const auto it = symbols_.find(symbol.text);
    if (it != symbols_.end()) return it->second.value;
    const auto b = Builtins().find(symbol.text);
    if (b != Builtins().end()) return b->second.value;
    Fail(c_.file(), symbol.line, "symbol '" + symbol.text + "' is not defined in " + headerName_);
  }

  // `origin` says where the id came from, for the message about a later duplicate.
  void AddId(int32_t id, const std::string& symbol, int line, const std::string& origin) {
    const auto it = byId_.find(id);
    if (it != byId_.end())
      Fail(c_.file(), line, "duplicate id " + std::to_string(id) + ": '" + symbol + "' is already used by '" +
                                out_->elements[static_cast<size_t>(it->second)].symbol + "' (" +
                                origins_.at(id) + ")");
    // Takes the current size as the element's index, so AddId must run just before the push_back
    // of that element.
    byId_[id] = static_cast<int>(out_->elements.size());
    origins_[id] = origin;
  }

  // Both known names bring in the same built-in elements, so a second INCLUDE adds its name but no
  // further elements.
  void Include(const Token& include) {
    if (!IsKnownInclude(include.text)) Fail(c_.file(), include.line, "unknown INCLUDE '" + include.text + "'");
    out_->includes.push_back(include.text);
    for (const BuiltinElement& b : kBaseElements) {
      if (merged_.count(b.id)) continue;  // both Tbase and Texpression included
      // An id the layout used before the INCLUDE is caught here as a duplicate.
      AddId(b.id, b.symbol, include.line, "INCLUDE " + include.text + ", line " + std::to_string(include.line));
      merged_.insert(b.id);
      DescElement e;
      e.kind = b.kind;
      e.symbol = b.symbol;
      e.id = b.id;
      e.label = b.label;
      if (b.parent) e.parent = byId_.at(Builtins().at(b.parent).value);
      out_->elements.push_back(std::move(e));
    }
  }

  void ParseElement(int parent) {
    const Token& kindTok = c_.Next();
    const std::string& kind = kindTok.text;
    if (!ElementKinds().count(kind)) Fail(c_.file(), kindTok.line, "unknown element kind '" + kind + "'");
    std::string symbol;
    int32_t id = 0;
    // Falls back to the line of the kind and moves to the symbol's line when there is one, since
    // errors about the id concern the symbol.
    int line = kindTok.line;
    if (c_.IsIdent()) {
      const Token& s = c_.Next();
      symbol = s.text;
      id = Resolve(s);
      line = s.line;
    } else if (!IdIsOptional(kind)) {
      c_.FailHere(kind + " needs a symbol, found " + Describe(c_.Peek()));
    }
    const std::string title = symbol.empty() ? kind : kind + " " + symbol;
    c_.ExpectPunct("{", "after " + title);

    int index;
    // After an INCLUDE, `GROUP ID_TAGPROPERTIES { ... }` finds id 998 in merged_ and adds to the
    // host's group instead of failing as a duplicate. Placed before the INCLUDE, the same lines
    // create an ordinary group, and the INCLUDE then fails on id 998.
    if (kind == "GROUP" && !symbol.empty() && merged_.count(id) &&
        out_->elements[static_cast<size_t>(byId_.at(id))].kind == "GROUP") {
      index = byId_.at(id);  // a host group the resource adds to
    } else {
      // Elements without a symbol skip this, as they would all collide on id 0.
      if (!symbol.empty()) AddId(id, symbol, line, "line " + std::to_string(line));
      DescElement e;
      e.kind = kind;
      e.symbol = symbol;
      e.id = id;
      e.parent = parent;
      out_->elements.push_back(std::move(e));
      index = static_cast<int>(out_->elements.size()) - 1;
    }
    ParseBody(index, kind, title);
  }

  // Elements are addressed by index because parsing a nested element appends to the list, which
  // may move the ones already stored.
  DescElement& At(int index) { return out_->elements[static_cast<size_t>(index)]; }

  void ParseBody(int index, const std::string& kind, const std::string& title) {
    const bool isGroup = kind == "GROUP";
    // Covers this one body only. A host group opened a second time starts with an empty set, and a
    // repeated setting there replaces the earlier value.
    std::set<std::string> seen;
    while (!c_.IsPunct("}")) {
      const Token& t = c_.Peek();
      if (t.kind != TokenKind::Ident)
        c_.FailHere("expected a setting" + std::string(isGroup ? " or an element" : "") + " in " + title + ", found " +
                    Describe(t));
      const bool known = ElementKinds().count(t.text) > 0;
      // Inside a GROUP every block is taken for an element, so `CYCLE { ... }` there is reported
      // as an unknown element kind.
      if (isGroup && (known || StartsBlock())) {
        ParseElement(index);
      } else if (known) {
        c_.FailHere("'" + t.text + "' inside " + title + ": only a GROUP holds elements");
      } else if (c_.IsPunct("{", 1)) {
        // One word and a brace inside another kind is a setting block; two words and a brace,
        // tested next, can only be a misplaced element.
        ParseSettingBlock(index, kind, title, &seen);
      } else if (StartsBlock()) {
        c_.FailHere("unknown element kind '" + t.text + "'");
      } else {
        ParseSetting(index, &seen);
      }
    }
    c_.Next();
  }

  void Remember(std::set<std::string>* seen, const Token& name) {
    if (!seen->insert(name.text).second) Fail(c_.file(), name.line, "setting '" + name.text + "' is given twice");
  }

  // Collects everything up to ';' as text, with single spaces between the pieces. `A 10 -5;`
  // stores "10 -5" under A, and a bare `A;` stores an empty text. Strings lose their quotes, and
  // symbols are stored by name without being resolved.
  void ParseSetting(int index, std::set<std::string>* seen) {
    const Token& name = c_.Next();
    std::string value;
    while (!c_.IsPunct(";")) {
      const Token& v = c_.Peek();
      std::string piece;
      if (IsNegativeNumber(c_)) {
        c_.Next();
        piece = "-" + c_.Next().text;
      } else if (v.kind == TokenKind::Ident || v.kind == TokenKind::Number || v.kind == TokenKind::String) {
        piece = c_.Next().text;
      } else if (v.kind == TokenKind::Punct && v.text != "{" && v.text != "}") {
        c_.FailHere("unexpected '" + v.text + "' in setting '" + name.text + "'");
      } else {
        // A brace or the end of the file means the ';' is missing, so the error names the line
        // where the setting began.
        Fail(c_.file(), name.line, "expected ';' after setting '" + name.text + "'");
      }
      if (!value.empty()) value += ' ';
      value += piece;
    }
    c_.Next();
    Remember(seen, name);
    At(index).props[name.text] = value;
  }

  void ParseSettingBlock(int index, const std::string& kind, const std::string& title, std::set<std::string>* seen) {
    const Token& name = c_.Next();
    c_.Next();  // '{'
    if (name.text == "CYCLE") {
      if (kind != "LONG") Fail(c_.file(), name.line, "CYCLE belongs to a LONG, not to " + title);
      Remember(seen, name);
      // Set even when the block is empty, so ApplyStrings can tell an empty CYCLE from none at
      // all.
      At(index).hasCycle = true;
      while (!c_.IsPunct("}")) {
        int32_t key;
        const int line = c_.Peek().line;
        if (c_.IsIdent()) key = Resolve(c_.Next());
        else key = ReadInt32(c_, "a cycle key");
        // Keys are compared by value, so two symbols that both stand for 3 collide.
        for (const CycleEntry& e : At(index).cycle)
          if (e.key == key) Fail(c_.file(), line, "cycle key " + std::to_string(key) + " is given twice");
        // The label stays empty unless the string table supplies one.
        At(index).cycle.push_back({key, ""});
        c_.ExpectPunct(";", "after the cycle key");
      }
    } else if (name.text == "ACCEPT" || name.text == "REFUSE") {
      if (!TakesTypeList(kind)) Fail(c_.file(), name.line, name.text + " does not apply to " + title);
      Remember(seen, name);
      std::string types;
      while (!c_.IsPunct("}")) {
        if (!c_.IsIdent() && c_.Peek().kind != TokenKind::Number)
          c_.FailHere("expected a type in " + name.text + ", found " + Describe(c_.Peek()));
        if (!types.empty()) types += ' ';
        // Types are kept as written and are not looked up, so an unknown name passes here.
        types += c_.Next().text;
        c_.ExpectPunct(";", "after the type");
      }
      At(index).props[name.text] = types;
    } else {
      Fail(c_.file(), name.line, "unknown block '" + name.text + "' in " + title);
    }
    c_.Next();  // '}'
  }

  Cursor c_;
  // Held by reference, so the table has to outlive the parser; FindDescription keeps both in the
  // same scope.
  const SymbolTable& symbols_;
  std::string headerName_;
  DescriptionResource* out_ = nullptr;
  std::map<int32_t, int> byId_;  // id -> element index
  std::map<int32_t, std::string> origins_;
  std::set<int32_t> merged_;  // ids of built-in elements
};

// Labels from the string table; every key must name something the description knows.
void ApplyStrings(const std::string& file, const StringTable& table, const SymbolTable& symbols,
                  const std::string& titleSymbol, DescriptionResource* desc) {
  // The pointers hold only while no element is added, and this function changes nothing but
  // labels.
  std::map<std::string, DescElement*> bySymbol;
  for (DescElement& e : desc->elements)
    if (!e.symbol.empty()) bySymbol[e.symbol] = &e;

  // The title is the string of the NAME symbol, or else of the container itself.
  for (const std::string& key : {desc->name, titleSymbol}) {
    // The NAME symbol comes second in the list, so its string replaces the container's when the
    // table has both.
    const auto it = table.strings.find(key);
    if (it != table.strings.end()) desc->label = it->second.text;
  }
  for (const auto& [key, entry] : table.strings) {
    // Title keys are passed over before the symbol check because the container's name need not be
    // defined in the header.
    if (key == titleSymbol || key == desc->name) continue;
    if (!symbols.count(key) && !Builtins().count(key)) Fail(file, entry.line, "string for unknown symbol '" + key + "'");
    const auto it = bySymbol.find(key);
    // A known symbol without an element, such as a cycle key, is accepted and has no effect. For a
    // host element the string replaces the built-in label, for instance "Basic".
    if (it != bySymbol.end()) it->second->label = entry.text;
  }

  for (const auto& [key, labels] : table.cycles) {
    // This lookup cannot fail, because ParseStringTable fills cycleLines whenever it fills cycles.
    const int line = table.cycleLines.at(key);
    const auto it = bySymbol.find(key);
    if (it == bySymbol.end() || !it->second->hasCycle)
      Fail(file, line, "cycle labels for '" + key + "', which has no CYCLE");
    DescElement* element = it->second;
    for (const CycleLabel& l : labels) {
      int64_t value = 0;
      if (l.key.kind == TokenKind::Ident) {
        const auto s = symbols.find(l.key.text);
        if (s == symbols.end()) Fail(file, l.label.line, "string for unknown symbol '" + l.key.text + "'");
        value = s->second.value;
      } else if (!ParseInteger(l.key.text, &value)) {
        Fail(file, l.label.line, "'" + l.key.text + "' is not a cycle key");
      }
      // The flag is set only in front of a number, so the value of a symbol is never negated here.
      if (l.negative) value = -value;
      CycleEntry* entry = nullptr;
      for (CycleEntry& e : element->cycle)
        if (e.key == value) entry = &e;
      if (!entry)
        Fail(file, l.label.line, "the CYCLE of '" + key + "' has no key " + std::string(l.negative ? "-" : "") + l.key.text);
      entry->label = l.label.text;
    }
  }
}

}  // namespace

ResourceFolder::ResourceFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

const std::filesystem::path& ResourceFolder::dir() const { return dir_; }

// Parses the global files only to check them; the object returned keeps nothing but the folder
// path.
std::unique_ptr<ResourceFolder> ResourceFolder::Load(const std::filesystem::path& dir, std::string* error) {
  try {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      SetError(error, dir.string() + ": no such resource folder");
      return nullptr;
    }
    const fs::path symbolsFile = dir / "c4d_symbols.h";
    const SymbolTable symbols = ParseHeader(symbolsFile.string(), ReadFile(symbolsFile));
    // The global strings are optional, but when present they must be sound.
    const fs::path stringsFile = dir / "strings_us" / "c4d_strings.str";
    if (fs::exists(stringsFile, ec)) {
      const StringTable strings = ParseStringTable(stringsFile.string(), ReadFile(stringsFile));
      // Host symbols do not count here: a global string needs a symbol from c4d_symbols.h.
      for (const auto& [key, entry] : strings.strings)
        if (!symbols.count(key)) Fail(stringsFile.string(), entry.line, "string for unknown symbol '" + key + "'");
    }
    return std::unique_ptr<ResourceFolder>(new ResourceFolder(dir));
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return nullptr;
  }
}

// The folder owns the result, and later calls with the same name return the same pointer. A
// failure is not remembered, so the next request reads the files again.
const DescriptionResource* ResourceFolder::FindDescription(const std::string& name, std::string* error) {
  const auto cached = descriptions_.find(name);
  if (cached != descriptions_.end()) return cached->second.get();
  if (!IsIdentifier(name)) {
    SetError(error, "'" + name + "' is not a description name");
    return nullptr;
  }
  try {
    const fs::path layoutFile = dir_ / "description" / (name + ".res");
    const fs::path headerFile = dir_ / "description" / (name + ".h");
    const fs::path stringsFile = dir_ / "strings_us" / "description" / (name + ".str");
    // All three files are read before any is parsed, so a missing file is reported ahead of a
    // syntax error in another.
    const std::string layout = ReadFile(layoutFile);
    const std::string header = ReadFile(headerFile);
    const std::string strings = ReadFile(stringsFile);

    const SymbolTable symbols = ParseHeader(headerFile.string(), header);
    auto desc = std::make_unique<DescriptionResource>();
    // The header's short file name is passed only for the message about an undefined symbol.
    LayoutParser parser(layoutFile.string(), layout, symbols, headerFile.filename().string());
    const std::string titleSymbol = parser.Parse(name, desc.get());

    const StringTable table = ParseStringTable(stringsFile.string(), strings);
    // An unnamed table fails too, because its name is empty and a valid description name is not.
    if (table.name != name)
      Fail(stringsFile.string(), table.nameLine,
           "STRINGTABLE '" + table.name + "' does not match the description '" + name + "'");
    ApplyStrings(stringsFile.string(), table, symbols, titleSymbol, desc.get());

    const DescriptionResource* result = desc.get();
    // Storing comes last, so a description that failed at any step does not enter the cache. The
    // plain pointer is taken beforehand because the move leaves desc empty.
    descriptions_[name] = std::move(desc);
    return result;
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return nullptr;
  }
}

}  // namespace bvhost
