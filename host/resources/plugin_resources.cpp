/*
 * Joins the folder name to the library's directory, reading both strings as UTF-8.
 */
#include "resources/plugin_resources.h"

namespace bvhost {

std::filesystem::path ResourceDir(const std::string& libraryPath, const std::string& folder) {
  return std::filesystem::u8path(libraryPath).parent_path() / std::filesystem::u8path(folder);
}

}  // namespace bvhost
