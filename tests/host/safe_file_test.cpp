// Files the host writes for the user (scenes, pictures): a failure leaves the
// target and everything beside it as it was, and says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "base/safe_file.h"
#include "file_bytes.h"
#include "skip.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace bvhost {
namespace {

namespace fs = std::filesystem;

using testing::ReadBytes;
using testing::WriteBytes;

// What a folder holds: names, kinds, sizes, modes and contents of regular
// files (links not followed).
std::string Listing(const fs::path& dir) {
  std::string out;
  std::set<std::string> lines;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(entry.path());
    std::string line = entry.path().filename().u8string() + " " + std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_regular_file(st)) line += " " + ReadBytes(entry.path());
    if (fs::is_symlink(st)) line += " -> " + fs::read_symlink(entry.path()).u8string();
    lines.insert(line);
  }
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: other builds may run the same tests now.
    dir_ = fs::path(::testing::TempDir()) /
           ("bvhost_safe_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device()()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { Empty(false); }
  // A read-only file goes only once it may be written again (Windows).
  void Empty(bool again = true) {
    std::error_code ec;
    fs::permissions(dir_ / "scene", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
    if (again) fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(SafeFileTest, ANewFileAndAReplacedOne) {
  const fs::path target = dir_ / "scene";
  std::string error;
  ASSERT_TRUE(WriteFileWhole(target, "first", &error)) << error;
  EXPECT_EQ(ReadBytes(target), "first");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Something unrelated that an older host used as its temporary name.
  WriteBytes(dir_ / "scene.saving", "keep me");
  ASSERT_TRUE(WriteFileWhole(target, "second", &error)) << error;
  EXPECT_EQ(ReadBytes(target), "second");
  EXPECT_EQ(ReadBytes(dir_ / "scene.saving"), "keep me");
#if !defined(_WIN32)
  // The target's permissions stay.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  // Nothing else was left beside it.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(SafeFileTest, TargetsThatAreRefusedOrFailStayAsTheyWere) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path& target)> arrange;  // false: cannot be had here
    const char* reason;                                   // in the error
    FileWriteOptions options;
  };
  std::vector<Case> cases = {
    {"a folder", [](const fs::path& t) { return fs::create_directory(t); }, "it is a folder, not a regular file", {}},
    {"a read-only file",
     [](const fs::path& t) {
       WriteBytes(t, "precious");
       fs::permissions(t, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return true;
     },
     "it is read-only",
     {}},
    {"a full disk",
     [](const fs::path& t) {
       WriteBytes(t, "precious");
       return true;
     },
     "No space left on device", FileWriteOptions{3}},
    {"a missing folder", [](const fs::path&) { return true; }, "No such file or directory", {}},
#if !defined(_WIN32)
    {"a symbolic link",
     [](const fs::path& t) {
       WriteBytes(t.parent_path() / "real", "precious");
       fs::create_symlink("real", t);
       return true;
     },
     "it is a symbolic link, not a regular file",
     {}},
    {"a FIFO", [](const fs::path& t) { return mkfifo(t.c_str(), 0644) == 0; }, "it is a FIFO, not a regular file", {}},
    {"a device",
     [](const fs::path& t) { return mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
     "it is a device, not a regular file",
     {}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    const bool missingFolder = std::string(c.what) == "a missing folder";
    const fs::path target = missingFolder ? dir_ / "nowhere" / "scene" : dir_ / "scene";
    if (!c.arrange(target)) {
      std::printf("  (no %s can be made here)\n", c.what);
      continue;
    }
    const std::string before = Listing(dir_);
    std::string error;
    EXPECT_FALSE(WriteFileWhole(target, "new contents", &error, c.options));
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(Listing(dir_), before);
  }
}

#if !defined(_WIN32)
// A real full disk: a tmpfs of 64 KiB, where this test may mount one (as
// root); the fault switch above stands in for it elsewhere.
TEST_F(SafeFileTest, AFullFileSystem) {
  const fs::path mount = dir_ / "small";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) BV_SKIP("no tmpfs can be mounted here");
  const fs::path target = mount / "scene";
  std::string error;
  ASSERT_TRUE(WriteFileWhole(target, std::string(20000, 'a'), &error)) << error;
  const std::string before = Listing(mount);
  EXPECT_FALSE(WriteFileWhole(target, std::string(200000, 'b'), &error));
  EXPECT_EQ(error, "No space left on device");
  EXPECT_EQ(Listing(mount), before);
  EXPECT_EQ(ReadBytes(target), std::string(20000, 'a'));
  ::umount(mount.c_str());
}
#endif

}  // namespace
}  // namespace bvhost
