// The string tables of a resource folder: strings_us/c4d_strings.str and
// strings_us/description/<name>.str.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "resources/tokens.h"

namespace bvhost::resource {

// String tables: `STRINGTABLE [name] { KEY "text"; KEY "text" { CYCLEKEY "text"; } }`.
// Adjacent strings are joined, as in C.

struct StringEntry {
  std::string text;
  int line;
};

struct CycleLabel {
  Token key;  // symbol or number, resolved against the description
  bool negative;
  StringEntry label;
};

struct StringTable {
  std::string name;
  int nameLine = 1;
  std::map<std::string, StringEntry> strings;
  std::map<std::string, std::vector<CycleLabel>> cycles;
  std::map<std::string, int> cycleLines;
};

StringTable ParseStringTable(const std::string& file, const std::string& text);

}  // namespace bvhost::resource
