/*
 * Turns the text of a description layout into a flat list of elements and then gives those
 * elements their labels. ParseLayout runs a recursive parser once over the tokens: each element
 * goes to the end of the list and names its parent by index, so the nesting survives without
 * pointers. ApplyStrings has to come second, because it finds elements by symbol and cycle entries
 * by key. Both stop at the first error through Fail or FailHere, and the code counts on neither of
 * them returning.
 */
#include "resources/layout.h"

#include <map>
#include <set>
#include <utility>

#include "resources/tokens.h"

namespace bvhost::resource {

// ---------------------------------------------------------------------------------
// What the host itself defines.

namespace {

struct BuiltinElement {
  const char* kind;
  const char* symbol;
  int32_t id;
  const char* label;
  const char* parent;  // symbol of the enclosing built-in group, or null
};

// A group must stand before the entries that name it as parent: Include walks the table once and
// looks the parent up among the ids it has already added.
constexpr BuiltinElement kBaseElements[] = {
    {"GROUP", "ID_BASELIST_PROPERTIES", 996, "Basic", nullptr},
    {"STRING", "ID_BASELIST_NAME", 900, "Name", "ID_BASELIST_PROPERTIES"},
    {"GROUP", "ID_TAGPROPERTIES", 998, "Tag", nullptr},
};

// Expression tags get nothing beyond the base of every tag in this host.
bool IsKnownInclude(const std::string& name) { return name == "Tbase" || name == "Texpression"; }

}  // namespace

// The table is built on the first call and shared from then on, so references to it stay good.
const SymbolTable& Builtins() {
  static const SymbolTable table = [] {
    SymbolTable t;
    for (const BuiltinElement& e : kBaseElements) t[e.symbol] = {e.id, 0};
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------
// Layouts: `CONTAINER name { NAME x; INCLUDE y; GROUP [ID] { settings; elements } }`,
// elements `KIND SYMBOL { settings; CYCLE { KEY; } ACCEPT { TYPE; } }`.

namespace {

// These words are reserved inside a body: in a GROUP they start an element, in any other element
// they are refused, so a setting cannot bear one of these names. They may still appear in a
// setting's value.
const std::set<std::string>& ElementKinds() {
  static const std::set<std::string> kinds = {"GROUP",      "BOOL",       "LONG",       "REAL",     "VECTOR",
                                              "MATRIX",     "STRING",     "STATICTEXT", "BUTTON",   "LINK",
                                              "SHADERLINK", "IN_EXCLUDE", "SEPARATOR",  "BASETIME", "COLOR",
                                              "FILENAME",   "SPLINE",     "GRADIENT",   "TEXTURE",  "FONT"};
  return kinds;
}

// An element without a symbol keeps id 0 and is never entered in byId_, so a layout can hold many
// of them without a clash.
bool IdIsOptional(const std::string& kind) { return kind == "GROUP" || kind == "SEPARATOR" || kind == "STATICTEXT"; }

bool TakesTypeList(const std::string& kind) { return kind == "IN_EXCLUDE" || kind == "LINK" || kind == "SHADERLINK"; }

// Good for a single Parse, since the id maps are never reset. ParseElement and ParseBody call each
// other for nested groups; each body consumes its own closing brace, so the caller goes on with
// the token after it.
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
    // Without a NAME line the container's own name serves as the title symbol.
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
        // The StartsBlock test above also lets an unknown word before a brace through, so that
        // ParseElement can report it as an unknown kind. The -1 stands for no parent.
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

  // The header's symbols come first, then the host's own, so a layout can refer to
  // ID_TAGPROPERTIES without its header defining it.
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
      Fail(c_.file(), line,
           "duplicate id " + std::to_string(id) + ": '" + symbol + "' is already used by '" +
               out_->elements[static_cast<size_t>(it->second)].symbol + "' (" + origins_.at(id) + ")");
    // The index is the one the next push_back will fill: with three elements in the list, 3 is
    // stored. Callers must therefore add exactly one element right after this call, and not before
    // it.
    byId_[id] = static_cast<int>(out_->elements.size());
    origins_[id] = origin;
  }

  // An INCLUDE has to precede the elements that extend its groups. If GROUP ID_TAGPROPERTIES comes
  // first, it takes id 998 as an ordinary element and the INCLUDE then fails on the duplicate.
  void Include(const Token& include) {
    if (!IsKnownInclude(include.text)) Fail(c_.file(), include.line, "unknown INCLUDE '" + include.text + "'");
    // The name is recorded even when all the elements below are already present from an earlier
    // INCLUDE.
    out_->includes.push_back(include.text);
    for (const BuiltinElement& b : kBaseElements) {
      if (merged_.count(b.id)) continue;  // both Tbase and Texpression included
      AddId(b.id, b.symbol, include.line, "INCLUDE " + include.text + ", line " + std::to_string(include.line));
      merged_.insert(b.id);
      DescElement e;
      e.kind = b.kind;
      e.symbol = b.symbol;
      e.id = b.id;
      e.label = b.label;
      // Goes from symbol to id to list index. With INCLUDE as the first entry, ID_BASELIST_NAME
      // names ID_BASELIST_PROPERTIES, which is 996, which sits at index 0.
      if (b.parent) e.parent = byId_.at(Builtins().at(b.parent).value);
      out_->elements.push_back(std::move(e));
    }
  }

  // `parent` is an index into the element list. The new element is stored before its body is read,
  // so parents come ahead of their children in the list.
  void ParseElement(int parent) {
    const Token& kindTok = c_.Next();
    const std::string& kind = kindTok.text;
    if (!ElementKinds().count(kind)) Fail(c_.file(), kindTok.line, "unknown element kind '" + kind + "'");
    std::string symbol;
    int32_t id = 0;
    int line = kindTok.line;
    if (c_.IsIdent()) {
      const Token& s = c_.Next();
      symbol = s.text;
      id = Resolve(s);
      // From here on errors point at the symbol, which may stand on a later line than the kind.
      line = s.line;
      // The host finds parameters by positive ids (0 is no element); a sign
      // slipped into the header would leave the element unreachable.
      if (id <= 0)
        Fail(c_.file(), line,
             "'" + symbol + "' is " + std::to_string(id) + " in " + headerName_ + ", but an element's id is 1 or more");
    } else if (!IdIsOptional(kind)) {
      c_.FailHere(kind + " needs a symbol, found " + Describe(c_.Peek()));
    }
    const std::string title = symbol.empty() ? kind : kind + " " + symbol;
    c_.ExpectPunct("{", "after " + title);

    int index;
    // Only a built-in group can be opened again. After INCLUDE Tbase, GROUP ID_TAGPROPERTIES
    // resolves to 998 and its contents go into the existing element. ID_BASELIST_NAME is built in
    // as well but is a STRING, so it takes the other branch and fails there as a duplicate.
    if (kind == "GROUP" && !symbol.empty() && merged_.count(id) &&
        out_->elements[static_cast<size_t>(byId_.at(id))].kind == "GROUP") {
      // `parent` is not used here: the group keeps its place even when it is reopened inside
      // another one.
      index = byId_.at(id);  // a host group the resource adds to
    } else {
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

  // Looks the element up anew at each use, because nested elements make the list grow while an
  // outer body is still being read.
  DescElement& At(int index) { return out_->elements[static_cast<size_t>(index)]; }

  void ParseBody(int index, const std::string& kind, const std::string& title) {
    const bool isGroup = kind == "GROUP";
    // Covers one pair of braces. A host group that is reopened starts with an empty set, and a
    // value given there replaces an earlier one.
    std::set<std::string> seen;
    while (!c_.IsPunct("}")) {
      const Token& t = c_.Peek();
      if (t.kind != TokenKind::Ident)
        c_.FailHere("expected a setting" + std::string(isGroup ? " or an element" : "") + " in " + title + ", found " +
                    Describe(t));
      const bool known = ElementKinds().count(t.text) > 0;
      // Groups take this branch for any block, so CYCLE or ACCEPT directly in a GROUP is reported
      // as an unknown element kind and never reaches ParseSettingBlock.
      if (isGroup && (known || StartsBlock())) {
        ParseElement(index);
      } else if (known) {
        c_.FailHere("'" + t.text + "' inside " + title + ": only a GROUP holds elements");
      } else if (c_.IsPunct("{", 1)) {
        // This must be tested before StartsBlock, which is true for `WORD {` too. What remains for
        // StartsBlock is `WORD WORD {`, an element in a place that holds none.
        ParseSettingBlock(index, kind, title, &seen);
      } else if (StartsBlock()) {
        c_.FailHere("unknown element kind '" + t.text + "'");
      } else {
        ParseSetting(index, &seen);
      }
    }
    c_.Next();
  }

  // Settings and blocks share the set, so `ACCEPT x;` followed by `ACCEPT { y; }` counts as given
  // twice.
  void Remember(std::set<std::string>* seen, const Token& name) {
    if (!seen->insert(name.text).second) Fail(c_.file(), name.line, "setting '" + name.text + "' is given twice");
  }

  // Joins the tokens up to the semicolon with single spaces: `DEFAULT 1 0 -5;` stores "1 0 -5". A
  // bare `OPEN;` stores an empty string, so presence in props is what tells a flag apart.
  void ParseSetting(int index, std::set<std::string>* seen) {
    const Token& name = c_.Next();
    std::string value;
    while (!c_.IsPunct(";")) {
      const Token& v = c_.Peek();
      std::string piece;
      if (IsNegativeNumber(c_)) {
        // The sign and the number are two tokens; they are joined without a space so that the
        // value reads "-5" and not "- 5".
        c_.Next();
        piece = "-" + c_.Next().text;
      } else if (v.kind == TokenKind::Ident || v.kind == TokenKind::Number || v.kind == TokenKind::String) {
        piece = c_.Next().text;
      } else if (v.kind == TokenKind::Punct && v.text != "{" && v.text != "}") {
        c_.FailHere("unexpected '" + v.text + "' in setting '" + name.text + "'");
      } else {
        // A brace here means the semicolon was left out. The error names the line where the
        // setting began, as the parser may have read on over several lines.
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
    // ParseBody has already seen the brace, so it needs no check.
    c_.Next();  // '{'
    if (name.text == "CYCLE") {
      if (kind != "LONG") Fail(c_.file(), name.line, "CYCLE belongs to a LONG, not to " + title);
      Remember(seen, name);
      // Set even for an empty CYCLE, because ApplyStrings asks this flag, not the list, whether
      // labels are allowed.
      At(index).hasCycle = true;
      while (!c_.IsPunct("}")) {
        int32_t key;
        // Taken before the key is consumed, so that the duplicate message points at the key
        // itself.
        const int line = c_.Peek().line;
        if (c_.IsIdent())
          key = Resolve(c_.Next());
        else
          key = ReadInt32(c_, "a cycle key");
        // Compares numbers, not spellings: if the header gives a symbol the value 2, listing both
        // that symbol and a plain 2 is a duplicate.
        for (const CycleEntry& e : At(index).cycle)
          if (e.key == key) Fail(c_.file(), line, "cycle key " + std::to_string(key) + " is given twice");
        // The label stays empty until ApplyStrings finds one for this key.
        At(index).cycle.push_back({key, ""});
        c_.ExpectPunct(";", "after the cycle key");
      }
    } else if (name.text == "ACCEPT" || name.text == "REFUSE") {
      if (!TakesTypeList(kind)) Fail(c_.file(), name.line, name.text + " does not apply to " + title);
      Remember(seen, name);
      // Types are kept as written, symbols unresolved: `ACCEPT { Obase; 5100; }` stores "Obase
      // 5100" under ACCEPT.
      std::string types;
      while (!c_.IsPunct("}")) {
        if (!c_.IsIdent() && c_.Peek().kind != TokenKind::Number)
          c_.FailHere("expected a type in " + name.text + ", found " + Describe(c_.Peek()));
        if (!types.empty()) types += ' ';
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
  // Held by reference, so the table must outlive the parser.
  const SymbolTable& symbols_;
  std::string headerName_;
  DescriptionResource* out_ = nullptr;
  std::map<int32_t, int> byId_;  // id -> element index
  // Has the same keys as byId_; AddId fills both together.
  std::map<int32_t, std::string> origins_;
  std::set<int32_t> merged_;  // ids of built-in elements
};

}  // namespace

// A fresh parser for each call keeps ids of one layout from clashing with those of another. After
// an error `out` may hold the elements read so far.
std::string ParseLayout(const std::string& file, const std::string& text, const SymbolTable& symbols,
                        std::string headerName, const std::string& expectedName, DescriptionResource* out) {
  return LayoutParser(file, text, symbols, std::move(headerName)).Parse(expectedName, out);
}

void ApplyStrings(const std::string& file, const StringTable& table, const SymbolTable& symbols,
                  const std::string& titleSymbol, DescriptionResource* desc) {
  // The pointers stay good because nothing below adds or removes elements. AddId has refused
  // repeated ids, so a symbol in a parsed layout belongs to one element at most.
  std::map<std::string, DescElement*> bySymbol;
  for (DescElement& e : desc->elements)
    if (!e.symbol.empty()) bySymbol[e.symbol] = &e;

  // The title is the string of the NAME symbol, or else of the container itself.
  for (const std::string& key : {desc->name, titleSymbol}) {
    // The container's name is tried first and the NAME symbol second, so the latter wins when the
    // table has both. With neither, the label is left as it was.
    const auto it = table.strings.find(key);
    if (it != table.strings.end()) desc->label = it->second.text;
  }
  for (const auto& [key, entry] : table.strings) {
    // Skipped ahead of the symbol check, since the container's name need not be defined in the
    // header.
    if (key == titleSymbol || key == desc->name) continue;
    if (!symbols.count(key) && !Builtins().count(key))
      Fail(file, entry.line, "string for unknown symbol '" + key + "'");
    const auto it = bySymbol.find(key);
    // A known symbol without an element is accepted and has no effect. For a built-in element the
    // string replaces the host's label, such as "Name".
    if (it != bySymbol.end()) it->second->label = entry.text;
  }

  for (const auto& [key, labels] : table.cycles) {
    const int line = table.cycleLines.at(key);
    const auto it = bySymbol.find(key);
    if (it == bySymbol.end() || !it->second->hasCycle)
      Fail(file, line, "cycle labels for '" + key + "', which has no CYCLE");
    DescElement* element = it->second;
    for (const CycleLabel& l : labels) {
      // Wider than the keys, so that 2147483648 fits before the minus turns it into the lowest
      // 32-bit value, and an oversized number matches no key instead of wrapping onto one.
      int64_t value = 0;
      if (l.key.kind == TokenKind::Ident) {
        const auto s = symbols.find(l.key.text);
        if (s == symbols.end()) Fail(file, l.label.line, "string for unknown symbol '" + l.key.text + "'");
        value = s->second.value;
      } else if (!ParseInteger(l.key.text, &value)) {
        Fail(file, l.label.line, "'" + l.key.text + "' is not a cycle key");
      }
      if (l.negative) value = -value;
      CycleEntry* entry = nullptr;
      // At most one entry can match, as the parser refuses repeated keys.
      for (CycleEntry& e : element->cycle)
        if (e.key == value) entry = &e;
      if (!entry)
        Fail(file, l.label.line,
             "the CYCLE of '" + key + "' has no key " + std::string(l.negative ? "-" : "") + l.key.text);
      entry->label = l.label.text;
    }
  }
}

}  // namespace bvhost::resource
