// Evaluation: start state, frame step and the remembered last frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fixture.h"

namespace bvtest {
namespace {

// One visit of the time: the frame, the visibility expected after the
// evaluation, and whether the evaluation wrote it.
struct Visit {
  int32_t frame;
  int32_t mode;
  bool writes;
};

class EvaluationTest : public TagTest {
 protected:
  uint64_t writes() const { return cube->stats().parameterWrites; }

  void Play(const std::vector<Visit>& visits) {
    for (const Visit& v : visits) {
      const uint64_t before = writes();
      EXPECT_EQ(At(v.frame), v.mode) << "at frame " << v.frame;
      EXPECT_EQ(writes() != before, v.writes) << "at frame " << v.frame;
    }
  }
};

TEST_F(EvaluationTest, PlayingForwardStartVisible) {
  Load(0, {10, 20});
  // Frame 0 counts as evaluated for a new tag: nothing is written there.
  Play({{0, kDefault, false},
        {1, kOn, true},
        {9, kOn, true},
        {10, kOff, true},
        {11, kOff, false},
        {19, kOff, false},
        {20, kOn, true},
        {21, kOn, false},
        {30, kOn, false}});
}

TEST_F(EvaluationTest, PlayingForwardStartHidden) {
  SetParameter(kStartHidden, 1);
  Load(1, {10, 20});
  Play({{1, kOff, true}, {9, kOff, true}, {10, kOn, true}, {15, kOn, false}, {20, kOff, true}, {25, kOff, false}});
}

TEST_F(EvaluationTest, JumpingOverAListedFrameWritesNothing) {
  Load(0, {10, 20});
  Play({{1, kOn, true}, {15, kOn, false}});
}

TEST_F(EvaluationTest, ScrubbingBackwardsDependsOnTheFramesVisited) {
  Load(0, {10, 20});
  for (int32_t f = 1; f <= 25; ++f) At(f);
  Play({{24, kOn, false}, {20, kOn, true}, {19, kOn, false}, {15, kOn, false}});
}

TEST_F(EvaluationTest, AListedFrameIsWrittenAgainAtEveryEvaluation) {
  Load(0, {10});
  At(5);
  Play({{10, kOff, true}});
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOn);
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, kOn);
  Play({{10, kOff, true}});
  // At an unlisted frame a change by hand stays.
  Play({{12, kOff, false}});
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOn);
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, kOn);
  Play({{12, kOn, false}});
}

TEST_F(EvaluationTest, AListedFrameDoesNotBecomeTheLastFrame) {
  Load(0, {10});
  Play({{5, kOn, true}, {10, kOff, true}, {5, kOff, false}, {6, kOn, true}, {5, kOn, true}});
}

// Each lookup starts where the last one landed; whatever the order of the
// visits, equal frames must still switch by the lowest of their positions.
// Every visit is checked against the rule worked out from scratch.
TEST_F(EvaluationTest, LookupsFromTheLastPlaceKeepTheLowestPositionOfEqualFrames) {
  std::vector<int32_t> frames;
  int32_t mode = kDefault;
  int32_t last = 0;  // a new tag takes frame 0 as evaluated
  auto visit = [&](int32_t f) {
    if (f != last) {
      const auto at = std::lower_bound(frames.begin(), frames.end(), f);
      if (at != frames.end() && *at == f) {
        mode = (at - frames.begin()) % 2 == 0 ? kOff : kOn;
      } else {
        if (!frames.empty() && f < frames.front()) mode = kOn;
        last = f;
      }
    }
    EXPECT_EQ(At(f), mode) << "at frame " << f;
  };
  std::vector<int32_t> visits;
  for (int32_t f = -2; f <= 26; ++f) visits.push_back(f);  // forward
  for (int32_t f = 26; f >= -2; --f) visits.push_back(f);  // backward
  for (int32_t f : {10, 20, 10, 8, 5, 10, 4, 10, 10, 21, 5, 5, 9, 10, 11, 10}) visits.push_back(f);
  for (const std::vector<int32_t>& list :
       {std::vector<int32_t>{20, 5, 10, 8, 10, 5, 10, 25}, std::vector<int32_t>{10, 10},  // shorter than the last place
        std::vector<int32_t>{3, 3, 3, 7, 7, 26}}) {
    Load(0, list);
    frames = list;
    std::sort(frames.begin(), frames.end());
    for (int32_t f : visits) visit(f);
  }
}

TEST_F(EvaluationTest, SwitchingTheStartStateOnAnUnlistedFrame) {
  Load(0, {10});
  for (int32_t f = 11; f <= 15; ++f) At(f);
  const uint64_t dirty = tag->stats().dirtyCalls;
  SetParameter(kStartHidden, 1);
  Play({{15, kOff, true}, {15, kOff, false}});
  EXPECT_EQ(tag->stats().dirtyCalls, dirty + 1);
  Play({{10, kOn, true}});
}

TEST_F(EvaluationTest, SwitchingTheStartStateOnAListedFrame) {
  Load(0, {10, 20});
  At(10);
  SetParameter(kStartHidden, 1);
  const uint64_t before = writes();
  // The start mode, then the listed frame's mode under the new start state.
  EXPECT_EQ(At(10), kOn);
  EXPECT_EQ(writes() - before, 4u);
}

TEST_F(EvaluationTest, AStartStateReadAsTwoCountsAsHidden) {
  Load(2, {10});
  // The parameter still says visible, so the first evaluation applies it.
  Play({{3, kOn, true}, {10, kOff, true}});
  SetParameter(kStartHidden, 1);
  Load(2, {10});
  Play({{4, kOff, true}, {10, kOn, true}});
}

TEST_F(EvaluationTest, AddingTheCurrentFrameDoesNotSwitchUntilTheTimeMoves) {
  At(7);
  const int32_t before = cube->editorVisibility();
  Press(kAddCurrentFrame);
  Play({{7, before, false}, {8, before, false}, {7, kOff, true}});
}

TEST_F(EvaluationTest, FramesOfFractionalNegativeAndOddTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t fps;
    double num, den;
    int32_t frame;
  };
  const std::vector<Case> cases = {
      {25, 1, 3, 8},
      {25, -1, 3, -8},
      {0, 5, 1, 0},
      {24, 1, 2, 12},
      {30, 7, 30, 7},
      {25, nan, 1, 0},
      {25, 1, 0, INT32_MAX},
      {25, -1, 0, INT32_MIN},
      {25, 1e300, 1, INT32_MAX},
      {25, -1e300, 1, INT32_MIN},
      {25, inf, inf, 0},
      {25, 0, 0, 0},
      {25, 2.5, 1.5, 62},
      {-25, 1, 1, -25},
  };
  for (const Case& c : cases) {
    // Leave frame 0 first: it would count as the last frame and be skipped.
    Load(0, {});
    doc->SetFps(25);
    doc->SetTime(BvTime{1000, 1});
    doc->Execute();
    doc->SetFps(c.fps);
    doc->SetTime(BvTime{c.num, c.den});
    Press(kAddCurrentFrame);
    EXPECT_EQ(Record(), (std::vector<int32_t>{0, 1, c.frame})) << c.fps << " fps at " << c.num << "/" << c.den;
    // The evaluation sees the same frame: listed, so it switches off.
    cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOn);
    doc->Execute();
    EXPECT_EQ(cube->editorVisibility(), kOff) << c.fps << " fps at " << c.num << "/" << c.den;
  }
}

TEST_F(EvaluationTest, AnEmptyListOnlyAppliesTheStartState) {
  Play({{1, kDefault, false}, {2, kDefault, false}});
  SetParameter(kStartHidden, 1);
  Play({{2, kOff, true}, {3, kOff, false}});
}

}  // namespace
}  // namespace bvtest
