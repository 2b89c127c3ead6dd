/*
 * Reads a STRINGTABLE into maps of strings and cycle labels in one forward pass over a token
 * cursor. An entry has a string, a braced block of labels, or both. The first mismatch throws, so
 * the caller gets a complete table or none.
 */
#include "resources/string_table.h"

namespace bvhost::resource {
namespace {

// Gives "" when no string is next, so callers test for one first.
std::string ReadStrings(Cursor& c) {
  std::string text;
  while (c.Peek().kind == TokenKind::String) text += c.Next().text;
  return text;
}

}  // namespace

StringTable ParseStringTable(const std::string& file, const std::string& text) {
  Cursor c(text, file);
  StringTable table;
  if (!c.IsWord("STRINGTABLE")) c.FailHere("expected STRINGTABLE, found " + Describe(c.Peek()));
  c.Next();
  // Taken even when the name is absent, so that a mismatch message still has a line to point at.
  table.nameLine = c.Peek().line;
  if (c.IsIdent()) table.name = c.Next().text;
  c.ExpectPunct("{", "to open the STRINGTABLE");
  while (!c.IsPunct("}")) {
    const Token& key = c.ExpectIdent("a symbol");
    if (c.Peek().kind == TokenKind::String) {
      if (table.strings.count(key.text))
        Fail(file, key.line,
             "'" + key.text + "' has a string already at line " + std::to_string(table.strings[key.text].line));
      table.strings[key.text] = {ReadStrings(c), key.line};
      // A brace here means the key has labels as well as its own string, and control goes on to
      // the block below.
      if (!c.IsPunct("{")) {
        c.ExpectPunct(";", "after the string of '" + key.text + "'");
        continue;
      }
    } else if (!c.IsPunct("{")) {
      c.FailHere("expected a string for '" + key.text + "', found " + Describe(c.Peek()));
    }
    // Labels of a cycle's entries.
    if (table.cycleLines.count(key.text)) Fail(file, key.line, "'" + key.text + "' has cycle labels already");
    // Recorded before the labels are read, so even an empty block makes a second one for this key
    // an error.
    table.cycleLines[key.text] = key.line;
    std::vector<CycleLabel>& labels = table.cycles[key.text];
    c.Next();
    while (!c.IsPunct("}")) {
      // The minus is a token of its own: -1 is stored as the key token 1 with negative set.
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
      labels.push_back({entry, negative, {std::move(label), entry.line}});
    }
    c.Next();
    if (c.IsPunct(";")) c.Next();
  }
  c.Next();
  if (!c.AtEnd()) c.FailHere("unexpected " + Describe(c.Peek()) + " after the end of the STRINGTABLE");
  return table;
}

}  // namespace bvhost::resource
