// Messages that told the user something else than what was wrong, or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "hostile.h"
#include "isolated.h"
#include "resources/png_icon.h"
#include "resources/resource_folder.h"
#include "base/safe_file.h"

#ifndef BV_RES_DIR
#error "BV_RES_DIR must name the plug-in's res folder in the source tree"
#endif

namespace bvtest {
namespace {

namespace fs = std::filesystem;

// A valid name of 248 to 255 bytes was refused "File name too long": the
// temporary name was longer. A writable file in a folder that is not
// writable got "Permission denied", with no word of the folder.
void LongNamesAndUnwritableFolders() {
  ScratchFolder scratch;
  const std::string e = "\xc3\xa9";  // two bytes, which a cut must not part
  for (const std::string& name : {std::string(240, 'x') + ".bvscene", std::string(247, 'x') + ".bvscene",
                                  std::string(239, 'x') + e + std::string(6, 'x') + ".bvscene"}) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    const fs::path target = scratch.path() / name;
    for (const char* contents : {"BVSCENE first", "BVSCENE second"}) {
      std::string error;
      EXPECT_TRUE(bvhost::WriteFileWhole(target, contents, &error)) << error;
      EXPECT_EQ(ReadFileBytes(target), contents);
    }
    EXPECT_EQ(Names(scratch.path()), std::set<std::string>{name});
    fs::remove(target);
  }

  // Saved as a user who may write the file but not its folder (root may
  // write anything: the case becomes that user in a child process).
  const fs::path folder = scratch.path() / "shared";
  fs::create_directories(folder);
  WriteFileBytes(folder / "scene.bvscene", "BVSCENE old");
  fs::permissions(folder / "scene.bvscene",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string outcome = RunIsolated([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("cannot become another user");
    std::string said;
    for (const char* name : {"scene.bvscene", "new.bvscene"}) {
      std::string error;
      said += bvhost::WriteFileWhole(folder / name, "BVSCENE new", &error) ? "saved" : error;
      said += "\n";
    }
    return said;
  });
  if (outcome == "cannot become another user") {
    std::printf("  (no other user to be here: the folder's case is left out)\n");
  } else {
    EXPECT_EQ(outcome, "its folder is not writable\nits folder is not writable\n");
  }
  EXPECT_EQ(ReadFileBytes(folder / "scene.bvscene"), "BVSCENE old");
  EXPECT_EQ(Names(folder), std::set<std::string>{"scene.bvscene"});
}

// A copy of the plug-in's resource folder to damage.
fs::path CopyOfTheResources(const ScratchFolder& scratch) {
  const fs::path res = scratch.path() / "res";
  fs::copy(BV_RES_DIR, res, fs::copy_options::recursive);
  return res;
}

std::string DescriptionError(const fs::path& res) {
  std::string error;
  const auto folder = bvhost::ResourceFolder::Load(res, &error);
  if (folder && folder->FindDescription("blinkvane_c", &error)) return "loaded";
  return error;
}

// A FIFO or a device in the resource folder was reported as a missing file.
void ResourceFilesThatAreNoFiles() {
  {
    ScratchFolder scratch;
    const fs::path res = CopyOfTheResources(scratch);
    const fs::path layout = res / "description" / "blinkvane_c.res";
    fs::remove(layout);
    ASSERT_EQ(mkfifo(layout.c_str(), 0644), 0);
    EXPECT_EQ(DescriptionError(res), layout.string() + ": a FIFO, not a regular file");
  }
  {
    ScratchFolder scratch;
    const fs::path res = CopyOfTheResources(scratch);
    const fs::path icon = res / "blinkvane.png";
    fs::remove(icon);
    ASSERT_EQ(mkfifo(icon.c_str(), 0644), 0);
    std::string error;
    EXPECT_FALSE(bvhost::LoadPngIcon(icon, nullptr, &error));
    EXPECT_NE(error.find("a FIFO, not a regular file"), std::string::npos) << error;
  }
  {
    ScratchFolder scratch;
    const fs::path res = CopyOfTheResources(scratch);
    const fs::path symbols = res / "c4d_symbols.h";
    fs::remove(symbols);
    if (mknod(symbols.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      std::printf("  (no device can be made here: that case is left out)\n");
    } else {
      EXPECT_EQ(DescriptionError(res), symbols.string() + ": a device, not a regular file");
    }
  }
}

// A header id of -1013 was accepted, and the element then answered to no id
// the plug-in asks for.
void NegativeHeaderIds() {
  ScratchFolder scratch;
  const fs::path res = CopyOfTheResources(scratch);
  const fs::path header = res / "description" / "blinkvane_c.h";
  std::string text = ReadFileBytes(header);
  const size_t at = text.find("= 1013");
  ASSERT_NE(at, std::string::npos);
  WriteFileBytes(header, text.replace(at, 6, "= -1013"));
  const std::string error = DescriptionError(res);
  EXPECT_NE(error.find("blinkvane_c.res:"), std::string::npos) << error;
  EXPECT_NE(error.find(": 'BLINKVANE_FRAME_LIST' is -1013 in blinkvane_c.h, but an element's id is 1 or more"),
            std::string::npos)
      << error;
}

// A folder that may be written but not listed (mode 0333) gave "Permission
// denied" though a file can be made there; a sticky folder (as /tmp is) with
// another user's file said only "Operation not permitted". Root may do all
// of it: the cases run as another user in a child process where the tests
// run as root; else the folder's case runs as its owner, and the sticky one,
// which needs a file of another user, is left out.
void FoldersThatMayNotBeListedOrAreSticky() {
  ScratchFolder scratch;
  const fs::path unlisted = scratch.path() / "unlisted", sticky = scratch.path() / "sticky";
  fs::create_directories(unlisted);
  fs::create_directories(sticky);
  const std::string scene = std::string("BVSCENE\x1a", 8);
  WriteFileBytes(unlisted / "old.bvscene", scene + "old");
  WriteFileBytes(sticky / "theirs.bvscene", scene + "theirs");
  fs::permissions(unlisted / "old.bvscene",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(sticky / "theirs.bvscene",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  ASSERT_EQ(chmod(unlisted.c_str(), 0333), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const bool root = geteuid() == 0;
  const std::string outcome = RunIsolated([&] {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("cannot become another user");
    std::string said;
    std::vector<fs::path> targets = {unlisted / "new.bvscene", unlisted / "old.bvscene"};
    if (root) targets.push_back(sticky / "theirs.bvscene");
    for (const fs::path& target : targets) {
      std::string error;
      said += bvhost::WriteFileWhole(target, scene + "new", &error) ? "saved" : error;
      said += "\n";
    }
    return said;
  });
  ASSERT_EQ(chmod(unlisted.c_str(), 0755), 0);
  if (outcome == "cannot become another user") {
    std::printf("  (no other user to be here: the case is left out)\n");
    return;
  }
  std::string expected = "saved\nsaved\n";
  if (root) {
    expected +=
        "its folder is sticky (as /tmp is) and the file belongs to another user: only its owner, the "
        "folder's owner or root may replace it\n";
  } else {
    std::printf("  (not root: no file of another user can be made, the sticky folder's case is left out)\n");
  }
  EXPECT_EQ(outcome, expected);
  EXPECT_EQ(ReadFileBytes(unlisted / "new.bvscene"), scene + "new");
  EXPECT_EQ(ReadFileBytes(unlisted / "old.bvscene"), scene + "new");
  EXPECT_EQ(Names(unlisted), (std::set<std::string>{"new.bvscene", "old.bvscene"}));
  EXPECT_EQ(ReadFileBytes(sticky / "theirs.bvscene"), scene + "theirs");
  EXPECT_EQ(Names(sticky), std::set<std::string>{"theirs.bvscene"});
}

const Row kRows[] = {
    {"LongNamesAndUnwritableFolders", LongNamesAndUnwritableFolders},
    {"ResourceFilesThatAreNoFiles", ResourceFilesThatAreNoFiles},
    {"NegativeHeaderIds", NegativeHeaderIds},
    {"FoldersThatMayNotBeListedOrAreSticky", FoldersThatMayNotBeListedOrAreSticky},
};

class Misleading : public ::testing::TestWithParam<Row> {};

TEST_P(Misleading, SaysWhatIsWrong) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Findings, Misleading, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bvtest
