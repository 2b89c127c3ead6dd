// The enum headers of a resource folder: c4d_symbols.h and description/<name>.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bvhost::resource {

struct Symbol {
  int32_t value;
  int line;
};
using SymbolTable = std::map<std::string, Symbol>;

// Headers: `enum [name] { A = 1000, B, C = -2, D = A, };`, include guards and other
// preprocessor lines (skipped, except `#define NAME number`).
SymbolTable ParseHeader(const std::string& file, const std::string& text);

}  // namespace bvhost::resource
