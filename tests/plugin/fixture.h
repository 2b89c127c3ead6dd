// Tests of the built plug-in library, driven through the host exactly as the
// real host drives it: only through c4d_main and the registered entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blinkvane_c.h"
#include "blinkvane/identity.h"
#include "blinkvane_texts.h"
#include "boundary/host.h"
#include "files/scene_file.h"

namespace bvtest {

// Set from the command line: which library, and the API version it was built with.
struct Config {
  std::filesystem::path plugin;
  int32_t apiVersion = BV_API_VERSION_WINDOWS;
  // The documents evaluated on threads at once, and the frames each plays.
  int threadedDocuments = 16;
  int threadedFrames = 1000;
};
Config& config();

constexpr int32_t kTagId = ID_BLINKVANE_C;
// The tag's parameters, as its resource names them.
enum Param : int32_t {
  kStartHidden = BLINKVANE_START_HIDDEN,
  kFrame = BLINKVANE_FRAME,
  kAddFrame = BLINKVANE_ADD_FRAME,
  kRemoveFrame = BLINKVANE_REMOVE_FRAME,
  kAddCurrentFrame = BLINKVANE_ADD_CURRENT_FRAME,
  kFrameList = BLINKVANE_FRAME_LIST,
  kConvert = BLINKVANE_CONVERT_TO_KEYS,
  kExact = BLINKVANE_EXACT,
  kLinked = BLINKVANE_LINKED_OBJECTS,
};
// The drop-down's label of a listed frame, and its one entry when empty.
inline std::string OnLabel(int64_t frame) { return BLINKVANE_TEXT_FRAME_ON + std::to_string(frame); }
inline std::string OffLabel(int64_t frame) { return BLINKVANE_TEXT_FRAME_OFF + std::to_string(frame); }
inline const std::map<int32_t, std::string>& NoFrames() {
  static const std::map<int32_t, std::string> entries = {{0, BLINKVANE_TEXT_NO_FRAMES}};
  return entries;
}
// The console line of a frame added twice.
inline std::string AlreadyListed(int64_t frame) { return BLINKVANE_TEXT_ALREADY_LISTED + std::to_string(frame); }

constexpr int32_t kOn = BV_VISIBILITY_ON;
constexpr int32_t kOff = BV_VISIBILITY_OFF;
constexpr int32_t kDefault = BV_VISIBILITY_DEFAULT;

// A fresh name in the temporary folder.
std::filesystem::path TempPath(const std::string& stem);

// A copy of the built plug-in folder in a fresh temporary folder, with `edit`
// applied to its res/ (to take the icon or the description away). Removed
// when it goes, which is after the test's host has unloaded the library.
class PluginCopy {
 public:
  explicit PluginCopy(const std::function<void(const std::filesystem::path& res)>& edit);
  ~PluginCopy();
  PluginCopy(const PluginCopy&) = delete;
  PluginCopy& operator=(const PluginCopy&) = delete;
  const std::filesystem::path& library() const { return library_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path library_;
};

// A host with the library open; every test ends by unloading it and finding
// no host memory or host object left behind.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Open(const std::filesystem::path& library);

  std::unique_ptr<bvhost::Host> host;
};

// Booted, with a 25 fps document holding "Cube", which carries one tag.
class TagTest : public HostTest {
 protected:
  void SetUp() override;

  bvhost::Tag* NewTag(bvhost::Object& op);
  // The tag's scene record, as its Write produces it.
  std::vector<int32_t> Record(bvhost::Tag* t = nullptr);
  // Gives the tag a start state and frames through its Read.
  void Load(int32_t startHidden, const std::vector<int32_t>& frames, bvhost::Tag* t = nullptr);
  void Press(int32_t button, bvhost::Tag* t = nullptr);
  // The press reaches the tag, but no description is built after it, so
  // nothing reads (and sorts) the frame list in between.
  void PressUnseen(int32_t button, bvhost::Tag* t = nullptr);
  void SetParameter(int32_t id, int32_t value, bvhost::Tag* t = nullptr);
  // The frame-list drop-down of a fresh whole description build.
  std::map<int32_t, std::string> Entries(bvhost::Tag* t = nullptr);
  // Evaluates the document at `frame` and gives the cube's editor visibility
  // (its render visibility must agree).
  int32_t At(int32_t frame);
  bvhost::InExcludeList& Links(bvhost::Tag* t = nullptr);
  std::vector<std::string> Console() const { return host->console().lines(); }

  bvhost::Document* doc = nullptr;
  bvhost::Object* cube = nullptr;
  bvhost::Tag* tag = nullptr;
};

// A tag test run with either rebuild mode of the host: descriptions rebuilt
// at once after every host operation, or late, only when the attribute
// manager shows the tag (see bvhost::DescriptionRebuild), as an application
// does. Tests of the drop-down run in both.
class BothRebuildsTest : public TagTest, public ::testing::WithParamInterface<bvhost::DescriptionRebuild> {
 protected:
  void SetUp() override;
  bool late() const { return GetParam() == bvhost::DescriptionRebuild::kLate; }
  // The drop-down as the attribute manager draws it now.
  std::map<int32_t, std::string> Shown(bvhost::Tag* t = nullptr);
  // The user picks the entry `key` from the drop-down: it is drawn first.
  void Pick(int32_t key, bvhost::Tag* t = nullptr);
};

std::string RebuildName(const ::testing::TestParamInfo<bvhost::DescriptionRebuild>& info);

#define BV_IN_BOTH_REBUILD_MODES(fixture)                                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                                            \
      Rebuilds, fixture, ::testing::Values(bvhost::DescriptionRebuild::kImmediate, bvhost::DescriptionRebuild::kLate), \
      ::bvtest::RebuildName)

}  // namespace bvtest
