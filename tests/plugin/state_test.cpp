// The tag's state: defaults, its scene record, duplication.
#include <fstream>

#include "fixture.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<int32_t>;

TEST_F(TagTest, ANewTagHasItsDefaults) {
  EXPECT_EQ(Record(), (Rec{0, 0}));
  EXPECT_EQ(tag->data().GetInt32(kStartHidden, -1), 0);
  EXPECT_EQ(tag->data().GetInt32(kFrame, -1), 0);
  EXPECT_FALSE(tag->data().Has(kFrameList));
  EXPECT_FALSE(tag->data().Has(kLinked));
  EXPECT_EQ(Entries(), NoFrames());
}

TEST_F(TagTest, RecordsAreWrittenBackInAscendingOrder) {
  struct Case {
    Rec in;
    Rec out;
  };
  const std::vector<Case> cases = {
      {{1, 3, 40, 10, 25}, {1, 3, 10, 25, 40}},
      {{0, 0}, {0, 0}},
      {{0, -4, 7}, {0, 0}},    // a negative count reads nothing after it
      {{2, 1, 5}, {2, 1, 5}},  // the start state is kept as read
      {{0, 4, 7, -2, 7, 0}, {0, 4, -2, 0, 7, 7}},
      {{1, 3, INT32_MAX, INT32_MIN, 0}, {1, 3, INT32_MIN, 0, INT32_MAX}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(host->ReadRecord(*tag, c.in));
    EXPECT_EQ(Record(), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST_F(TagTest, DamagedRecordsKeepWhatWasReadAndReportIt) {
  struct Case {
    Rec in;
    Rec after;
  };
  const std::vector<Case> cases = {
      {{}, {1, 0}},  // start state of the previous record stays
      {{0}, {0, 0}},
      {{0, 3, 10, 20}, {0, 2, 10, 20}},
      {{1, 2000000000, 5}, {1, 1, 5}},
  };
  for (const Case& c : cases) {
    Load(1, {99});
    EXPECT_FALSE(host->ReadRecord(*tag, c.in)) << ::testing::PrintToString(c.in);
    EXPECT_EQ(Record(), c.after) << ::testing::PrintToString(c.in);
    // A count the file does not back reserves no more than a bounded amount.
    EXPECT_LT(host->memory().liveBytes(), 1 << 20);
  }
}

TEST_F(TagTest, AFrameThatFindsNoStorageMakesTheReadFail) {
  // The read reserves room for the count first (request 1); a frame then
  // needs a request only when that reservation was refused.
  struct Case {
    int64_t failing;  // requests 1 .. failing are refused
    bool complete;
    Rec after;
  };
  const std::vector<Case> cases = {
      {1, true, {0, 2, 10, 20}},  // the frames grow the list themselves
      {2, false, {0, 1, 20}},     // the first frame is lost; the rest are read in step
  };
  for (const Case& c : cases) {
    bvhost::Tag* fresh = NewTag(*cube);
    host->memory().FailAt(1, c.failing);
    EXPECT_EQ(host->ReadRecord(*fresh, {0, 2, 10, 20}), c.complete) << c.failing;
    EXPECT_EQ(Record(fresh), c.after) << c.failing;
  }
}

TEST_F(TagTest, ScenesSurviveASaveAndALoad) {
  Load(1, {30, 10, 20});
  bvhost::Object& sphere = doc->AddObject("Sphere");
  bvhost::Tag* second = NewTag(sphere);
  Load(0, {-3, -3, 8}, second);
  bvhost::Tag* empty = NewTag(sphere);

  const fs::path file = TempPath("bv-scene");
  ASSERT_TRUE(SaveScene(*host, file, *doc).ok);
  ASSERT_TRUE(fs::file_size(file) > 0);
  const Rec first = Record(), other = Record(second), none = Record(empty);
  host->CloseDocument(*doc);

  bvhost::SceneLoadResult loaded = LoadScene(*host, file);
  fs::remove(file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_FALSE(loaded.damaged);
  ASSERT_EQ(loaded.documents.size(), 1u);
  bvhost::Object* cube2 = loaded.documents[0]->FindObject("Cube");
  bvhost::Object* sphere2 = loaded.documents[0]->FindObject("Sphere");
  ASSERT_TRUE(cube2 && sphere2);
  ASSERT_EQ(sphere2->tags().size(), 2u);
  EXPECT_EQ(Record(cube2->tags().at(0)), (Rec{1, 3, 10, 20, 30}));
  EXPECT_EQ(first, (Rec{1, 3, 10, 20, 30}));
  EXPECT_EQ(Record(sphere2->tags()[0]), other);
  EXPECT_EQ(Record(sphere2->tags()[1]), none);
  EXPECT_EQ(none, (Rec{0, 0}));
}

TEST_F(TagTest, ASaveThatCannotCompleteLeavesThePreviousFile) {
  Load(0, {1, 2, 3});
  const fs::path file = TempPath("bv-keep");
  ASSERT_TRUE(SaveScene(*host, file, *doc).ok);
  std::ifstream in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  in.close();  // Windows removes no file that is still open

  Load(0, {4, 5, 6, 7});
  host->faults().hyperFileWriteLimit = 3;
  EXPECT_FALSE(SaveScene(*host, file, *doc).ok);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
  again.close();
  fs::remove(file);
}

TEST_F(TagTest, WriteReportsAFailedStream) {
  Load(0, {1, 2, 3});
  for (int64_t limit : {0, 1, 2, 4}) {
    bvhost::HyperFile hf(limit);
    EXPECT_EQ(tag->CallWrite(hf), 0) << "limit " << limit;
  }
  bvhost::HyperFile whole(5);
  EXPECT_EQ(tag->CallWrite(whole), 1);
  EXPECT_EQ(whole.values(), (Rec{0, 3, 1, 2, 3}));
}

TEST_F(TagTest, TruncatedSceneFilesNeverCrashOrLeak) {
  Load(1, {5, 15, 25});
  const fs::path file = TempPath("bv-cut");
  ASSERT_TRUE(SaveScene(*host, file, *doc).ok);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(len));
    bvhost::SceneLoadResult r = LoadScene(*host, file);
    EXPECT_TRUE(!r.ok || r.damaged) << "a scene cut at " << len << " of " << bytes.size() << " bytes loaded as whole";
    for (bvhost::Document* d : r.documents) host->CloseDocument(*d);
  }
  fs::remove(file);
}

TEST_F(TagTest, ADuplicateKeepsStoredOrderAndSortedState) {
  for (int32_t f : {20, 10}) {
    SetParameter(kFrame, f);
    Press(kAddFrame);
  }
  // The description build after each press sorted the list; add one more
  // without a build, so the source's storage is [10, 20, 5], unsorted.
  SetParameter(kFrame, 5);
  PressUnseen(kAddFrame);

  bvhost::Object& other = doc->AddObject("Other");
  bvhost::DuplicateResult dup = host->DuplicateTag(*tag, other);
  ASSERT_NE(dup.tag, nullptr) << dup.error;
  EXPECT_TRUE(dup.copied);
  // Removing position 2 before anything sorts the copy erases its stored last.
  SetParameter(kFrameList, 2, dup.tag);
  PressUnseen(kRemoveFrame, dup.tag);
  EXPECT_EQ(Record(dup.tag), (Rec{0, 2, 10, 20}));
  EXPECT_EQ(Record(), (Rec{0, 3, 5, 10, 20}));
}

TEST_F(TagTest, ADuplicateThatFindsNoStorageIsEmptyAndUsable) {
  Load(1, {1, 2, 3});
  bvhost::Object& other = doc->AddObject("Other");
  // Allocator, then the copy: fail the copy's request only.
  const uint64_t before = host->memory().requests();
  bvhost::DuplicateResult probe = host->DuplicateTag(*tag, other);
  const uint64_t perDuplicate = host->memory().requests() - before;
  ASSERT_TRUE(probe.copied);
  host->memory().FailAt(static_cast<int64_t>(perDuplicate));
  bvhost::DuplicateResult dup = host->DuplicateTag(*tag, other);
  ASSERT_NE(dup.tag, nullptr);
  EXPECT_FALSE(dup.copied);
  EXPECT_EQ(Record(dup.tag), (Rec{1, 0}));
  Load(0, {4}, dup.tag);
  EXPECT_EQ(Record(dup.tag), (Rec{0, 1, 4}));
}

}  // namespace
}  // namespace bvtest
