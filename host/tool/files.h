// The user's files as the tool meets them: telling a scene file from a
// scene script before either is opened, and writing a file the tool makes.
#pragma once

#include <filesystem>
#include <string>

namespace bvtool {

enum class FileKind {
  kMissing,
  kFolder,
  kNotRegular,  // a FIFO, a device, ...: never read to find out
  kEmpty,
  kScene,   // starts with the scene files' magic
  kScript,  // text whose first word is a command, or comments only
  kSvg,     // an SVG picture, as svg writes them
  kOther,
};

FileKind KindOf(const std::filesystem::path& file);
// The first bytes of a stream of lines, as KindOf reads a file's.
FileKind KindOfStart(const std::string& bytes);
// Whether the first line of a script is that of a scene file: its magic's
// letters (a console's text mode ends the line at the byte after them).
bool StartsLikeScene(const std::string& firstLine);

}  // namespace bvtool
