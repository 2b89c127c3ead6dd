// The hostile-world tables: what broke when the host was attacked from
// outside, one row per finding, grouped by what it did to the user.
//
//   hostile_tests [--dylib=Blinkvane.dylib] [--nine-tag-types=NineTagTypes.so] [gtest options]
#pragma once

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace bvtest {

// The dylib the loader rows use (empty: those rows are skipped).
const std::filesystem::path& DylibPath();
// A plug-in that registers nine tag types (empty: its row is skipped).
const std::filesystem::path& NineTagTypesPath();

// A fresh folder of the running test's own, removed when the test ends.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One finding of a table: its name, and the run that shows it mended.
struct Row {
  const char* name;
  void (*run)();
};
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
inline std::string RowName(const ::testing::TestParamInfo<Row>& row) { return row.param.name; }

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);
// The names of the entries of a folder.
std::set<std::string> Names(const std::filesystem::path& dir);

}  // namespace bvtest
