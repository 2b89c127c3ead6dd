/*
 * Reads the command line into one shared configuration and gives the tests their fixtures, each
 * built on the one before. The SetUp chain first opens the library in a new host, then boots it
 * and makes a document, a cube and a tag, and last chooses the rebuild mode. The helpers act on
 * that tag unless they are passed another. TearDown unloads the library and turns leaks and
 * recorded misuses into test failures.
 */
#include "fixture.h"

#include <random>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace bvtest {

Config& config() {
  static Config c;
  return c;
}

// Only makes up a name from two random numbers; the caller creates the folder.
fs::path TempPath(const std::string& stem) {
  std::random_device rd;
  return fs::temp_directory_path() / (stem + "-" + std::to_string(rd()) + std::to_string(rd()));
}

// The library goes in beside its res folder, as in the source folder. The edit runs last, on the
// copy alone, so the built plug-in stays as it was for other tests.
PluginCopy::PluginCopy(const std::function<void(const fs::path&)>& edit) {
  dir_ = TempPath("bvtest");
  fs::create_directories(dir_);
  library_ = dir_ / config().plugin.filename();
  fs::copy_file(config().plugin, library_);
  fs::copy(config().plugin.parent_path() / "res", dir_ / "res", fs::copy_options::recursive);
  edit(dir_ / "res");
}

// With an error code, a failed removal is ignored instead of throwing out of the destructor.
PluginCopy::~PluginCopy() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void HostTest::SetUp() {
  host = std::make_unique<bvhost::Host>(config().apiVersion);
  Open(config().plugin);
}

void HostTest::Open(const fs::path& library) {
  std::string error;
  ASSERT_TRUE(host->OpenLibrary(library, &error)) << error;
}

void HostTest::TearDown() {
  // A test that has already reset the host skips these checks.
  if (!host) return;
  const bvhost::LeakReport report = host->Unload();
  EXPECT_TRUE(report.clean()) << report.ToString();
  // front() is evaluated only when the check fails, so never on an empty list.
  EXPECT_TRUE(host->misuses().empty()) << host->misuses().front();
  host.reset();
}

void TagTest::SetUp() {
  HostTest::SetUp();
  ASSERT_TRUE(host->Boot().ok());
  doc = &host->NewDocument(25);
  cube = &doc->AddObject("Cube");
  tag = NewTag(*cube);
  ASSERT_NE(tag, nullptr);
}

bvhost::Tag* TagTest::NewTag(bvhost::Object& op) {
  std::string error;
  bvhost::Tag* t = host->CreateTag(op, kTagId, &error);
  // An ASSERT needs a void function, so this only records the failure and SetUp checks for null
  // itself.
  EXPECT_NE(t, nullptr) << error;
  return t;
}

std::vector<int32_t> TagTest::Record(bvhost::Tag* t) {
  bool ok = false;
  std::vector<int32_t> r = host->WriteRecord(t ? *t : *tag, &ok);
  EXPECT_TRUE(ok);
  return r;
}

void TagTest::Load(int32_t startHidden, const std::vector<int32_t>& frames, bvhost::Tag* t) {
  // The record is the start state, the frame count, then the frames in the order given: 1 with {9,
  // 5} becomes {1, 2, 9, 5}.
  std::vector<int32_t> r{startHidden, static_cast<int32_t>(frames.size())};
  r.insert(r.end(), frames.begin(), frames.end());
  ASSERT_TRUE(host->ReadRecord(t ? *t : *tag, r));
}

void TagTest::Press(int32_t button, bvhost::Tag* t) { EXPECT_EQ(host->PressButton(t ? *t : *tag, button), 1); }

void TagTest::PressUnseen(int32_t button, bvhost::Tag* t) {
  BvDescriptionCommand cmd{};
  cmd.id.depth = 1;
  cmd.id.level[0].id = button;
  EXPECT_EQ((t ? t : tag)->CallMessage(BV_MSG_DESCRIPTION_COMMAND, &cmd), 1);
}

void TagTest::SetParameter(int32_t id, int32_t value, bvhost::Tag* t) { (t ? t : tag)->data().SetInt32(id, value); }

std::map<int32_t, std::string> TagTest::Entries(bvhost::Tag* t) {
  bvhost::DescriptionBuild b = host->BuildDescription(t ? *t : *tag);
  EXPECT_EQ(b.result, 1);
  return b.description ? b.description->Cycle(kFrameList) : std::map<int32_t, std::string>{};
}

int32_t TagTest::At(int32_t frame) {
  doc->SetFrame(frame);
  // The frame must be set before the document is evaluated.
  doc->Execute();
  EXPECT_EQ(cube->editorVisibility(), cube->renderVisibility()) << "at frame " << frame;
  return cube->editorVisibility();
}

bvhost::InExcludeList& TagTest::Links(bvhost::Tag* t) {
  bvhost::Container& bc = (t ? t : tag)->data();
  if (bvhost::InExcludeList* list = bc.GetInExclude(kLinked)) return *list;
  return bc.SetInExclude(kLinked);
}

void BothRebuildsTest::SetUp() {
  TagTest::SetUp();
  // The mode can be set only once the base SetUp has made the host.
  host->SetDescriptionRebuild(GetParam());
}

std::map<int32_t, std::string> BothRebuildsTest::Shown(bvhost::Tag* t) {
  const bvhost::Description* shown = host->ShowDescription(t ? *t : *tag);
  EXPECT_NE(shown, nullptr);
  return shown ? shown->Cycle(kFrameList) : std::map<int32_t, std::string>{};
}

void BothRebuildsTest::Pick(int32_t key, bvhost::Tag* t) {
  host->ShowDescription(t ? *t : *tag);
  SetParameter(kFrameList, key, t);
}

std::string RebuildName(const ::testing::TestParamInfo<bvhost::DescriptionRebuild>& info) {
  return info.param == bvhost::DescriptionRebuild::kLate ? "late" : "immediate";
}

}  // namespace bvtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An absolute path gives even a bare file name a parent folder, where PluginCopy looks for
    // res.
    if (a.rfind("--plugin=", 0) == 0) bvtest::config().plugin = fs::absolute(a.substr(9));
    if (a.rfind("--api=", 0) == 0) bvtest::config().apiVersion = std::atoi(a.c_str() + 6);
    if (a.rfind("--threaded-documents=", 0) == 0) bvtest::config().threadedDocuments = std::atoi(a.c_str() + 21);
    if (a.rfind("--threaded-frames=", 0) == 0) bvtest::config().threadedFrames = std::atoi(a.c_str() + 18);
  }
  if (bvtest::config().plugin.empty()) {
    std::fprintf(
        stderr,
        "usage: %s --plugin=PATH --api=VERSION [--threaded-documents=N] [--threaded-frames=N] [gtest options]\n",
        argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
