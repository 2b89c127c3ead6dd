/*
 * Opens a plug-in's resource folder and parses its text files into descriptions on request. Load
 * checks the folder and its global files before it constructs the object. FindDescription then
 * reads three files per name and keeps the parsed result in a map. The parsers report trouble by
 * throwing; both functions catch that and return nullptr with the message.
 */
#include "resources/resource_folder.h"

#include <exception>
#include <system_error>
#include <utility>

#include "resources/layout.h"
#include "resources/string_table.h"
#include "resources/symbol_header.h"
#include "resources/tokens.h"

namespace bvhost {
namespace {

namespace fs = std::filesystem;

using resource::ApplyStrings;
using resource::Fail;
using resource::IsIdentifier;
using resource::ParseHeader;
using resource::ParseLayout;
using resource::ParseStringTable;
using resource::ReadFile;
using resource::StringTable;
using resource::SymbolTable;

void SetError(std::string* error, const std::string& message) {
  if (error) *error = message;
}

}  // namespace

ResourceFolder::ResourceFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

const std::filesystem::path& ResourceFolder::dir() const { return dir_; }

std::unique_ptr<ResourceFolder> ResourceFolder::Load(const std::filesystem::path& dir, std::string* error) {
  try {
    std::error_code ec;
    // This overload does not throw: a failed lookup ends in the type test below, which tells a
    // missing path from one that is not a folder.
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::is_directory(status)) {
      SetError(error, dir.string() +
                          (fs::exists(status) ? ": not a folder, so no resource folder" : ": no such resource folder"));
      return nullptr;
    }
    const fs::path symbolsFile = dir / "c4d_symbols.h";
    const SymbolTable symbols = ParseHeader(symbolsFile.string(), ReadFile(symbolsFile));
    // The global strings are optional, but when present they must be sound.
    const fs::path stringsFile = dir / "strings_us" / "c4d_strings.str";
    if (fs::exists(stringsFile, ec)) {
      const StringTable strings = ParseStringTable(stringsFile.string(), ReadFile(stringsFile));
      for (const auto& [key, entry] : strings.strings)
        if (!symbols.count(key)) Fail(stringsFile.string(), entry.line, "string for unknown symbol '" + key + "'");
    }
    // The constructor is private, out of reach of make_unique. The symbols were needed only for
    // the checks above and are not kept.
    return std::unique_ptr<ResourceFolder>(new ResourceFolder(dir));
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return nullptr;
  }
}

const DescriptionResource* ResourceFolder::FindDescription(const std::string& name, std::string* error) {
  const auto cached = descriptions_.find(name);
  // Only successful parses are stored, so a name that failed is read from disk again on the next
  // call.
  if (cached != descriptions_.end()) return cached->second.get();
  // The name becomes part of three paths, so "../x" is refused at its first character.
  if (!IsIdentifier(name)) {
    SetError(error, "'" + name + "' is not a description name");
    return nullptr;
  }
  try {
    const fs::path layoutFile = dir_ / "description" / (name + ".res");
    const fs::path headerFile = dir_ / "description" / (name + ".h");
    const fs::path stringsFile = dir_ / "strings_us" / "description" / (name + ".str");
    const std::string layout = ReadFile(layoutFile);
    const std::string header = ReadFile(headerFile);
    const std::string strings = ReadFile(stringsFile);

    const SymbolTable symbols = ParseHeader(headerFile.string(), header);
    auto desc = std::make_unique<DescriptionResource>();
    // The header goes first because the layout resolves its symbols there; the title symbol
    // returned here is needed by ApplyStrings.
    const std::string titleSymbol =
        ParseLayout(layoutFile.string(), layout, symbols, headerFile.filename().string(), name, desc.get());

    const StringTable table = ParseStringTable(stringsFile.string(), strings);
    if (table.name != name)
      Fail(stringsFile.string(), table.nameLine,
           "STRINGTABLE '" + table.name + "' does not match the description '" + name + "'");
    ApplyStrings(stringsFile.string(), table, symbols, titleSymbol, desc.get());

    // Taken before the move empties desc. The object itself stays put on the heap, so the pointer
    // holds as long as this folder does.
    const DescriptionResource* result = desc.get();
    descriptions_[name] = std::move(desc);
    return result;
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return nullptr;
  }
}

}  // namespace bvhost
