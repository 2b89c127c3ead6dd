// What the session's command files share of telling the user things: names
// close to a mistyped one, drop-downs as the user sees them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "script/script.h"
#include "tool/words.h"

namespace bvtool {

inline std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string close = bvhost::Closest(word, candidates);
  return close.empty() ? "" : " (did you mean '" + close + "'?)";
}

// A drop-down with nothing listed shows one blank entry.
inline bool Blank(const std::map<int32_t, std::string>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& e) { return e.second.find_first_not_of(' ') == std::string::npos; });
}

// The keys of a drop-down's entries: "0..4", or "0, 2, 7".
inline std::string EntryKeys(const std::map<int32_t, std::string>& entries) {
  if (entries.empty()) return "none";
  const int32_t first = entries.begin()->first, last = entries.rbegin()->first;
  if (static_cast<int64_t>(last) - first + 1 == static_cast<int64_t>(entries.size()))
    return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
  std::string keys;
  for (const auto& e : entries) keys += (keys.empty() ? "" : ", ") + std::to_string(e.first);
  return keys;
}

// Refuses a file whose folder is not there, before anything is done: none
// at all, a file that is no folder, or one that may not be searched.
inline void CheckFolderOf(const std::string& file, const std::string& verb) {
  const std::filesystem::path folder = std::filesystem::u8path(file).parent_path();
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
  const std::string name = "'" + folder.u8string() + "'";
  const std::filesystem::file_status status = std::filesystem::status(folder, ec);
  std::string why = "there is no folder " + name;
  if (!ec && std::filesystem::exists(status))
    why = name + " is not a folder";
  else if (ec && ec != std::errc::no_such_file_or_directory)
    why = "the folder " + name + " cannot be reached (" + ec.message() + ")";
  throw bvhost::ScriptError("could not " + verb + " '" + file + "': " + why);
}

}  // namespace bvtool
