// The frame-list drop-down made at every description build, and the
// selection reset after a removal.
#include "fixture.h"

namespace bvtest {
namespace {

using Entries_ = std::map<int32_t, std::string>;

class DescriptionTest : public TagTest {
 protected:
  int32_t Selection() { return tag->data().GetInt32(kFrameList); }
  bvhost::DescriptionBuild BuildOnly(int32_t element) {
    const BvDescID single = bvhost::MakeDescId(element);
    return host->BuildDescription(*tag, &single);
  }
};

TEST_F(DescriptionTest, EntriesNameTheStateAtEachFrame) {
  struct Case {
    int32_t startHidden;
    std::vector<int32_t> frames;  // as stored: a record may be in any order
    Entries_ entries;
  };
  const std::vector<Case> cases = {
      {0, {}, {{0, "      "}}},
      {1, {}, {{0, "      "}}},
      {0, {10, 20, 35}, {{0, "Frame Off - 10"}, {1, "Frame On - 20"}, {2, "Frame Off - 35"}}},
      {1, {10, 20, 35}, {{0, "Frame On - 10"}, {1, "Frame Off - 20"}, {2, "Frame On - 35"}}},
      {0, {20, 10}, {{0, "Frame Off - 10"}, {1, "Frame On - 20"}}},
      {0, {-5}, {{0, "Frame Off - -5"}}},
      {0, {INT32_MIN, INT32_MAX}, {{0, "Frame Off - -2147483648"}, {1, "Frame On - 2147483647"}}},
  };
  for (const Case& c : cases) {
    Load(c.startHidden, c.frames);
    EXPECT_EQ(Entries(), c.entries) << "start hidden " << c.startHidden << ", " << c.frames.size() << " frames";
  }
}

TEST_F(DescriptionTest, AShorterListLeavesNoStaleEntriesOnAFreshBuild) {
  Load(0, {1, 2, 3});
  EXPECT_EQ(Entries().size(), 3u);
  Load(0, {4});
  EXPECT_EQ(Entries(), (Entries_{{0, "Frame Off - 4"}}));
}

TEST_F(DescriptionTest, LabelsFollowTheStartStateOnlyOnceEvaluated) {
  Load(0, {10, 20});
  SetParam(kStartHidden, 1);
  EXPECT_EQ(Entries(), (Entries_{{0, "Frame Off - 10"}, {1, "Frame On - 20"}}));
  // The evaluation applies the new state and asks for a rebuild, which the
  // host makes at once.
  At(1);
  ASSERT_NE(tag->lastDescription(), nullptr);
  const Entries_ flipped{{0, "Frame On - 10"}, {1, "Frame Off - 20"}};
  EXPECT_EQ(tag->lastDescription()->Cycle(kFrameList), flipped);
  EXPECT_EQ(Entries(), flipped);
}

TEST_F(DescriptionTest, ASingleElementRequest) {
  Load(0, {10});
  struct Case {
    int32_t element;
    bool filled;
  };
  for (const Case c : {Case{kFrameList, true}, Case{kStartHidden, false}, Case{kLinked, false}}) {
    const bvhost::DescriptionBuild b = BuildOnly(c.element);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(b.flags & BV_DESCFLAGS_DESC_LOADED, BV_DESCFLAGS_DESC_LOADED);
    EXPECT_EQ(b.description->Cycle(kFrameList).size(), c.filled ? 1u : 0u) << "asked for " << c.element;
  }
}

TEST_F(DescriptionTest, TheSelectionGoesBackToTheFirstEntryAfterARemoval) {
  Load(0, {10, 20, 30});
  SetParam(kFrameList, 2);
  // A failed load touches nothing, so the reset waits for the next build...
  host->faults().failDescriptionLoad = true;
  PressUnseen(kRemoveFrame);
  EXPECT_EQ(Record(), (std::vector<int32_t>{0, 2, 10, 20}));
  const bvhost::DescriptionBuild failed = BuildOnly(kStartHidden);
  EXPECT_EQ(failed.result, 0);
  EXPECT_EQ(failed.flags, 0);
  EXPECT_EQ(Selection(), 2);
  host->faults().failDescriptionLoad = false;
  // ...which resets also when it is asked for another element.
  EXPECT_EQ(BuildOnly(kStartHidden).result, 1);
  EXPECT_EQ(Selection(), 0);
  // Once only: a selection picked afterwards stays.
  SetParam(kFrameList, 1);
  Entries();
  EXPECT_EQ(Selection(), 1);
}

}  // namespace
}  // namespace bvtest
