// Scene files on disk. Layout (little-endian): magic, format version, then per
// document its frame rate, time, container and objects; per object its name,
// type, container (In/Exclude lists as object indices of the document),
// tracks with their keys, and tags. A tag carries its plug-in id, disk level,
// container and the plug-in's own record, framed by its length so that
// reading one record can never run into the next.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scene/foreign_tag.h"

namespace bvhost {

class Document;
class Host;

constexpr int kSceneFormatVersion = 1;
// Every scene file starts with these bytes; the tool tells scene files from
// scripts by them. Scene files are named *.bvscene, scripts *.bvs.
inline constexpr char kSceneMagic[8] = {'B', 'V', 'S', 'C', 'E', 'N', 'E', '\x1a'};
inline constexpr char kSceneExtension[] = ".bvscene";

struct SceneSaveResult {
  bool ok = false;
  std::string error;  // why the file was left as it was
};

struct SceneLoadResult {
  bool ok = false;       // the file was read; documents were made
  bool damaged = false;  // some tag's record could not be read or a tag not made
  std::string error;     // why nothing was loaded
  // One line per problem: "damaged scene: tag 'X' (id) on object 'Y': ...",
  // or a tag type that is not registered.
  std::vector<std::string> problems;
  std::vector<Document*> documents;
};

// The documents of `host` written to `file` as one scene: the tags' records
// through the plug-in, under the host's write and disk limits. A file that
// cannot be written whole is left as it was.
// A tag of a plug-in that is not registered, as a scene file made elsewhere
// would hold it: no parameters, `values` as its record.
ForeignTag KeptTag(int32_t type, const std::vector<int32_t>& values);

SceneSaveResult SaveScene(Host& host, const std::filesystem::path& file, const std::vector<Document*>& docs);
inline SceneSaveResult SaveScene(Host& host, const std::filesystem::path& file, Document& doc) {
  return SaveScene(host, file, std::vector<Document*>{&doc});
}
// The loaded documents are added to the host's documents once the whole
// file was read; a load that fails (memory included) adds nothing and
// leaves the open documents as they were.
SceneLoadResult LoadScene(Host& host, const std::filesystem::path& file);

}  // namespace bvhost
