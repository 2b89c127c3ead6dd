// A plug-in's resource folder ("res" beside its library): the global symbol header,
// and the description resources, each made of a layout (description/<name>.res), the
// header of its enumerators (description/<name>.h) and its US-English string table
// (strings_us/description/<name>.str).
//
// Symbols the host itself defines for every description:
//   ID_BASELIST_NAME       = 900  STRING "Name", inside ID_BASELIST_PROPERTIES
//   ID_BASELIST_PROPERTIES = 996  GROUP  "Basic"
//   ID_TAGPROPERTIES       = 998  GROUP  "Tag"
// INCLUDE Tbase merges both groups (with the name) at the top of the description;
// INCLUDE Texpression is Tbase for expression tags, which add nothing of their own.
// A GROUP of the resource that names a merged group adds its children to that group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/png_icon.h"

namespace bvhost {

struct CycleEntry {
  int32_t key;
  std::string label;
};

struct DescElement {
  std::string kind;    // "GROUP", "BOOL", "LONG", "REAL", "BUTTON", "IN_EXCLUDE", "STRING", "SEPARATOR", ...
  std::string symbol;  // enumerator, e.g. "BLINKVANE_FRAME"; "" for an anonymous GROUP, SEPARATOR or STATICTEXT
  int32_t id = 0;      // value of the enumerator (header, or host built-in); 0 when anonymous
  std::string label;   // from the string table, "" if none
  int parent = -1;     // index in `elements` of the enclosing GROUP, -1 at top
  bool hasCycle = false;
  std::vector<CycleEntry> cycle;             // entries declared in the resource
  std::map<std::string, std::string> props;  // other settings, raw (MIN, MAX, ACCEPT, ...)
};

struct DescriptionResource {
  std::string name;                   // e.g. "blinkvane_c"
  std::string label;                  // the container's own string (display title)
  std::vector<std::string> includes;  // e.g. "Texpression" (built-ins already merged into elements)
  std::vector<DescElement> elements;  // in resource order, groups before their children
};

class ResourceFolder {
 public:
  // Loads <dir> as a plug-in resource folder; nullptr + message when missing or malformed.
  static std::unique_ptr<ResourceFolder> Load(const std::filesystem::path& dir, std::string* error);
  // Parses description/<name>.res with its .h and strings_us/description/<name>.str (cached).
  // nullptr + message (file:line: what) when missing or malformed.
  const DescriptionResource* FindDescription(const std::string& name, std::string* error);
  const std::filesystem::path& dir() const;

 private:
  explicit ResourceFolder(std::filesystem::path dir);

  std::filesystem::path dir_;
  std::map<std::string, std::unique_ptr<DescriptionResource>> descriptions_;
};

}  // namespace bvhost
