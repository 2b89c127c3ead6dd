/*
 * Starts the hostile test program and holds the helpers its tables share. main stores the two
 * plug-in paths in statics before any test runs, and rows read them through the const accessors;
 * the rest makes scratch folders and reads, writes and lists files.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>

#include "hostile.h"

namespace bvtest {

namespace fs = std::filesystem;

namespace {
fs::path& Dylib() {
  static fs::path dylib;
  return dylib;
}

fs::path& NineTagTypes() {
  static fs::path library;
  return library;
}
}  // namespace

const fs::path& DylibPath() { return Dylib(); }
const fs::path& NineTagTypesPath() { return NineTagTypes(); }

// Needs a running test, since current_test_info() is null outside one.
ScratchFolder::ScratchFolder() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // A parameterised name holds a slash, which would nest folders:
  // "SaysWhatIsWrong/NegativeHeaderIds" becomes "SaysWhatIsWrong_NegativeHeaderIds".
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  path_ = fs::temp_directory_path() / ("bv_hostile_" + name + "_" + std::to_string(std::random_device()()));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // A row may have taken the owner's rights away, which would stop the removal; errors go to ec,
  // so the destructor does not throw for them.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

void WriteFileBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace bvtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--dylib=", 0) == 0) bvtest::Dylib() = std::filesystem::absolute(a.substr(8));
    if (a.rfind("--nine-tag-types=", 0) == 0) bvtest::NineTagTypes() = std::filesystem::absolute(a.substr(17));
  }
  return RUN_ALL_TESTS();
}
