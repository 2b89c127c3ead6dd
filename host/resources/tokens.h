// What every reader of a resource folder shares: the failure they report, file
// reading, the tokens of the C-like resource syntax and the cursor over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bvhost::resource {

// Malformed or missing input. Thrown inside the parsers and turned into the caller's
// message at the public functions, so no half-built description ever escapes.
struct ResourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws the ResourceError "file:line: what".
[[noreturn]] void Fail(const std::string& file, int line, const std::string& what);

// The whole file, or a ResourceError when it is missing, no regular file (a
// FIFO, a device, a folder: said so), unreadable or too large.
std::string ReadFile(const std::filesystem::path& file);

// Why a path with this status cannot be read as a file: "missing file", "a
// FIFO, not a regular file", ...
std::string NotARegularFile(const std::filesystem::file_status& status);

// ---------------------------------------------------------------------------------
// Tokens, shared by the layout, the headers and the string tables.

enum class TokenKind { Ident, Number, String, Punct, End };

struct Token {
  TokenKind kind;
  std::string text;  // a string token holds its unescaped text
  int line;
};

bool IsIdentifier(const std::string& s);

// How a message names a token: 'text', "a string" or "the end of the file".
std::string Describe(const Token& t);

class Cursor {
 public:
  // Tokenizes the whole text and checks its braces first.
  Cursor(const std::string& text, std::string file);

  const std::string& file() const { return file_; }
  const Token& Peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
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
  [[noreturn]] void FailHere(const std::string& what) const { Fail(file_, Peek().line, what); }

 private:
  std::string file_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Decimal or 0x hex; false for anything else (fractions, suffixes) or beyond 64 bits.
bool ParseInteger(const std::string& text, int64_t* out);

// A '-' right before a number: the two tokens of a negative literal.
bool IsNegativeNumber(const Cursor& c);

// An optionally negative integer literal that fits an Int32.
int32_t ReadInt32(Cursor& c, const std::string& what);

}  // namespace bvhost::resource
