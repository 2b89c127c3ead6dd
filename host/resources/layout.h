// The description layouts of a resource folder (description/<name>.res), the symbols
// the host defines for every description, and the labels a string table gives them.
#pragma once

#include <string>

#include "resources/resource_folder.h"
#include "resources/string_table.h"
#include "resources/symbol_header.h"

namespace bvhost::resource {

// The host's own symbols (listed in resource_folder.h): a header may use them but
// not redefine them.
const SymbolTable& Builtins();

// Reads the layout into `out`, all but the labels; returns the symbol that names the
// title. `headerName` is the file of `symbols`, named when a symbol is missing there.
std::string ParseLayout(const std::string& file, const std::string& text, const SymbolTable& symbols,
                        std::string headerName, const std::string& expectedName, DescriptionResource* out);

// Labels from the string table; every key must name something the description knows.
void ApplyStrings(const std::string& file, const StringTable& table, const SymbolTable& symbols,
                  const std::string& titleSymbol, DescriptionResource* desc);

}  // namespace bvhost::resource
