/*
 * Collects the integer constants of a C-like header into a table of names, values and lines. Enums
 * are parsed strictly, while preprocessor lines are skipped unless they define a name as one
 * integer. Both forms store through the same lambda, which refuses host symbols and duplicates.
 */
#include "resources/symbol_header.h"

#include <limits>
#include <vector>

#include "resources/layout.h"
#include "resources/tokens.h"

namespace bvhost::resource {

SymbolTable ParseHeader(const std::string& file, const std::string& text) {
  Cursor c(text, file);
  SymbolTable symbols;
  auto define = [&](const Token& name, int32_t value) {
    if (Builtins().count(name.text))
      Fail(file, name.line, "'" + name.text + "' is a host symbol and cannot be redefined");
    const auto it = symbols.find(name.text);
    if (it != symbols.end())
      Fail(file, name.line, "'" + name.text + "' is already defined at line " + std::to_string(it->second.line));
    symbols[name.text] = {value, name.line};
  };

  while (!c.AtEnd()) {
    if (c.IsPunct("#")) {
      const int line = c.Next().line;
      // A directive has no closing token, so it ends at the first token on another line.
      std::vector<const Token*> rest;
      while (!c.AtEnd() && c.Peek().line == line) rest.push_back(&c.Next());
      if (rest.size() >= 3 && rest[0]->text == "define" && rest[1]->kind == TokenKind::Ident) {
        const bool negative = rest.size() == 4 && rest[2]->text == "-";
        const Token* number = rest[negative ? 3 : 2];
        int64_t v = 0;
        // An include guard has no third token and 1.5 is no integer; both are passed over without
        // an error.
        if (rest.size() == (negative ? 4u : 3u) && number->kind == TokenKind::Number &&
            ParseInteger(number->text, &v)) {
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
    // Kept in 64 bits because it may pass the Int32 range: after A = 2147483647 it is 2147483648,
    // which is an error only if another enumerator takes it.
    int64_t next = 0;
    while (!c.IsPunct("}")) {
      const Token& name = c.ExpectIdent("an enumerator");
      int64_t value = next;
      if (c.IsPunct("=")) {
        c.Next();
        if (c.IsIdent()) {
          const Token& ref = c.Next();
          const auto own = symbols.find(ref.text);
          const auto host = Builtins().find(ref.text);
          if (own != symbols.end())
            value = own->second.value;
          else if (host != Builtins().end())
            value = host->second.value;
          else
            Fail(file, ref.line, "'" + ref.text + "' is not defined before its use");
        } else {
          value = ReadInt32(c, "a value for '" + name.text + "'");
        }
      }
      // Only the upper bound needs a test, since explicit values already fit 32 bits and counting
      // only goes up.
      if (value > std::numeric_limits<int32_t>::max())
        Fail(file, name.line, "value of '" + name.text + "' does not fit in 32 bits");
      // Defined after its value is read, so A = A fails as not yet defined.
      define(name, static_cast<int32_t>(value));
      next = value + 1;
      // A comma before the closing brace is accepted, because the loop condition then sees the
      // brace.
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

}  // namespace bvhost::resource
