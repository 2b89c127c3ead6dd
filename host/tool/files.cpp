/*
 * Tells what a file is from its status and its first bytes. KindOf asks the file system first and
 * reads only a regular file, passing at most 4096 bytes to KindOfStart. That tries the scene
 * magic, then a zero byte, then the first word found.
 */
#include "tool/files.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "files/scene_file.h"
#include "script/script.h"
#include "script/command_table.h"

namespace bvtool {

FileKind KindOfStart(const std::string& bytes) {
  if (bytes.empty()) return FileKind::kEmpty;
  if (bytes.size() >= sizeof(bvhost::kSceneMagic) &&
      std::memcmp(bytes.data(), bvhost::kSceneMagic, sizeof(bvhost::kSceneMagic)) == 0)
    return FileKind::kScene;
  if (bytes.find('\0') != std::string::npos) return FileKind::kOther;
  // A script may start with a byte-order mark, as the tool reads it.
  std::istringstream lines(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes);
  // The first line that holds words decides; later lines are not looked at.
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words;
    try {
      words = bvhost::SplitWords(line);
    } catch (const bvhost::ScriptError&) {
      return FileKind::kOther;
    }
    // Blank lines decide nothing, so text made only of them ends as kScript below.
    if (words.empty()) continue;
    for (const bvhost::ScriptCommand& c : bvhost::ScriptCommands())
      if (c.name == words.front()) return FileKind::kScript;
    return FileKind::kOther;
  }
  return FileKind::kScript;
}

bool StartsLikeScene(const std::string& firstLine) {
  constexpr size_t kLetters = sizeof(bvhost::kSceneMagic) - 1;
  // A line shorter than the letters simply compares unequal.
  return firstLine.compare(0, kLetters, bvhost::kSceneMagic, kLetters) == 0;
}

FileKind KindOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) return FileKind::kMissing;
  if (std::filesystem::is_directory(status)) return FileKind::kFolder;
  if (!std::filesystem::is_regular_file(status)) return FileKind::kNotRegular;
  std::ifstream in(file, std::ios::binary);
  std::string start(4096, '\0');
  in.read(&start[0], static_cast<std::streamsize>(start.size()));
  // Without this cut, the zero fill behind a short script would make it kOther.
  start.resize(static_cast<size_t>(in.gcount()));
  // The last line may be cut short; a cut word still reads as a word.
  return KindOfStart(start);
}

}  // namespace bvtool
