// The frame-list drop-down made at every description build, and the
// selection reset after a removal; with the host rebuilding at once and
// rebuilding late, when the tag is shown.
#include "fixture.h"

namespace bvtest {
namespace {

using Entries_ = std::map<int32_t, std::string>;

class DescriptionTest : public BothRebuildsTest {
 protected:
  int32_t Selection() { return tag->data().GetInt32(kFrameList); }
  bvhost::DescriptionBuild BuildOnly(int32_t element) {
    const BvDescID single = bvhost::MakeDescId(element);
    return host->BuildDescription(*tag, &single);
  }
};

TEST_P(DescriptionTest, EntriesNameTheStateAtEachFrame) {
  struct Case {
    int32_t startHidden;
    std::vector<int32_t> frames;  // as stored: a record may be in any order
    Entries_ entries;
  };
  const std::vector<Case> cases = {
      {0, {}, NoFrames()},
      {1, {}, NoFrames()},
      {0, {10, 20, 35}, {{0, OffLabel(10)}, {1, OnLabel(20)}, {2, OffLabel(35)}}},
      {1, {10, 20, 35}, {{0, OnLabel(10)}, {1, OffLabel(20)}, {2, OnLabel(35)}}},
      {0, {20, 10}, {{0, OffLabel(10)}, {1, OnLabel(20)}}},
      {0, {-5}, {{0, OffLabel(-5)}}},
      {0, {INT32_MIN, INT32_MAX}, {{0, OffLabel(INT32_MIN)}, {1, OnLabel(INT32_MAX)}}},
  };
  for (const Case& c : cases) {
    Load(c.startHidden, c.frames);
    EXPECT_EQ(Entries(), c.entries) << "start hidden " << c.startHidden << ", " << c.frames.size() << " frames";
  }
}

TEST_P(DescriptionTest, AShorterListLeavesNoStaleEntriesOnAFreshBuild) {
  Load(0, {1, 2, 3});
  EXPECT_EQ(Entries().size(), 3u);
  Load(0, {4});
  EXPECT_EQ(Entries(), (Entries_{{0, OffLabel(4)}}));
}

TEST_P(DescriptionTest, LabelsFollowTheStartStateOnlyOnceEvaluated) {
  Load(0, {10, 20});
  SetParameter(kStartHidden, 1);
  EXPECT_EQ(Entries(), (Entries_{{0, OffLabel(10)}, {1, OnLabel(20)}}));
  // The evaluation applies the new state and asks for a rebuild, which the
  // host makes at once, or when it next shows the tag.
  const uint64_t builds = tag->descriptionBuilds();
  At(1);
  EXPECT_EQ(tag->descriptionBuilds(), builds + (late() ? 0 : 1));
  const Entries_ flipped{{0, OnLabel(10)}, {1, OffLabel(20)}};
  EXPECT_EQ(Shown(), flipped);
  EXPECT_EQ(Entries(), flipped);
}

TEST_P(DescriptionTest, ASingleElementRequest) {
  Load(0, {10});
  struct Case {
    int32_t element;
    bool filled;
  };
  for (const Case c :
       {Case{kFrameList, true}, Case{kStartHidden, false}, Case{kLinked, false}, Case{BLINKVANE_LINK_DELAY, false}}) {
    const bvhost::DescriptionBuild b = BuildOnly(c.element);
    EXPECT_EQ(b.result, 1);
    EXPECT_EQ(b.flags & BV_DESCFLAGS_DESC_LOADED, BV_DESCFLAGS_DESC_LOADED);
    EXPECT_EQ(b.description->Cycle(kFrameList).size(), c.filled ? 1u : 0u) << "asked for " << c.element;
  }
}

TEST_P(DescriptionTest, TheSelectionGoesBackToTheFirstEntryAfterARemoval) {
  Load(0, {10, 20, 30});
  SetParameter(kFrameList, 2);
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
  SetParameter(kFrameList, 1);
  Entries();
  EXPECT_EQ(Selection(), 1);
}

// What the user picked from the drop-down last shown is what the remove
// button removes, unless something read (and sorted) the list since: an
// evaluation does, and then the position in the stored order counts.
TEST_P(DescriptionTest, TheRemovalTakesTheEntryPickedFromTheLastBuildShown) {
  struct Case {
    const char* what;
    int32_t added;   // typed and added after the pick (0: nothing)
    bool evaluated;  // the document evaluated before the removal
    std::vector<int32_t> leftImmediate, leftLate;
  };
  const std::vector<Case> cases = {
      {"picked and removed", 0, false, {10}, {10}},
      // At once, the add's rebuild shows 30 under the key picked; late, the
      // list shown still has 50 there, and the stored order agrees.
      {"a frame added in between", 30, false, {10, 50}, {10, 30}},
      {"evaluated in between", 30, true, {10, 50}, {10, 50}},
  };
  for (const Case& c : cases) {
    // A tag of its own for each case, as a scene load makes it.
    tag = NewTag(doc->AddObject(c.what));
    Load(0, {10, 50});
    EXPECT_EQ(Shown(), (Entries_{{0, OffLabel(10)}, {1, OnLabel(50)}})) << c.what;
    Pick(1);
    if (c.added != 0) {
      SetParameter(kFrame, c.added);
      Press(kAddFrame);
    }
    if (c.evaluated) At(3);
    // What the last build shown lists under the key picked.
    const std::string picked = tag->lastDescription()->Cycle(kFrameList).at(1);
    Press(kRemoveFrame);
    const std::vector<int32_t> left = late() ? c.leftLate : c.leftImmediate;
    const std::vector<int32_t> record = Record();
    EXPECT_EQ(std::vector<int32_t>(record.begin() + 2, record.end()), left) << c.what;
    const std::string kept = picked.substr(picked.rfind(' ') + 1);
    if (!c.evaluated) {
      EXPECT_EQ(std::find(left.begin(), left.end(), std::stoi(kept)), left.end()) << c.what << ": " << picked;
    }
    // The selection is back on the first entry when the tag is next shown.
    Shown();
    EXPECT_EQ(Selection(), 0) << c.what;
  }
}

TEST_P(DescriptionTest, LateRebuildsWaitUntilTheTagIsShown) {
  const uint64_t builds = tag->descriptionBuilds();
  for (int32_t frame = 1; frame <= 200; ++frame) {
    SetParameter(kFrame, frame);
    Press(kAddFrame);
  }
  At(7);
  EXPECT_EQ(tag->descriptionBuilds(), builds + (late() ? 0 : 200));
  EXPECT_EQ(Shown().size(), 200u);
  EXPECT_EQ(tag->descriptionBuilds(), builds + (late() ? 1 : 200));
  // Shown again unchanged, nothing is built.
  Shown();
  EXPECT_EQ(tag->descriptionBuilds(), builds + (late() ? 1 : 200));
}

TEST_P(DescriptionTest, AFailedBuildIsAskedForAgainWhenShown) {
  Load(0, {10});
  host->faults().failDescriptionLoad = true;
  Press(kAddFrame);
  EXPECT_EQ(host->ShowDescription(*tag), nullptr);
  host->faults().failDescriptionLoad = false;
  // No change notice came in between: the failure alone makes it due.
  EXPECT_EQ(Shown(), (Entries_{{0, OffLabel(0)}, {1, OnLabel(10)}}));
}

BV_IN_BOTH_REBUILD_MODES(DescriptionTest);

}  // namespace
}  // namespace bvtest
