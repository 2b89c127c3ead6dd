// Converting the frame list to editor and render visibility tracks.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "fixture.h"

namespace bvtest {
namespace {

// A key as compared here: its time as the fraction num/den, and its value.
struct K {
  double num, den;
  int32_t value;
};

bool SameTime(const BvTime& t, double num, double den) { return t.num * den == num * t.den; }

class KeysTest : public TagTest {
 protected:
  // Converts with the question answered yes.
  void Convert() {
    host->questions().QueueAnswer(true);
    Press(kConvert);
  }
  void ExpectKeys(int32_t parameter, const std::vector<K>& keys, const std::string& what) {
    const bvhost::Track* track = cube->FindTrack(parameter);
    ASSERT_NE(track, nullptr) << what;
    EXPECT_EQ(track->id().depth, 1) << what;
    EXPECT_EQ(track->id().level[0].dtype, 15) << what;
    ASSERT_NE(track->curve(), nullptr) << what;
    const bvhost::Curve& got = *track->curve();
    ASSERT_EQ(got.keyCount(), keys.size()) << what;
    for (size_t i = 0; i < keys.size(); ++i) {
      const bvhost::KeyData k = got.keyAt(i);
      EXPECT_TRUE(SameTime(k.time, keys[i].num, keys[i].den))
          << what << ": key " << i << " at " << k.time.num << "/" << k.time.den;
      EXPECT_EQ(k.value.type, 15) << what << ": key " << i;
      EXPECT_EQ(k.value.i32, keys[i].value) << what << ": key " << i;
    }
  }
  std::vector<int32_t> Frames() {
    std::vector<int32_t> r = Record();
    return std::vector<int32_t>(r.begin() + 2, r.end());
  }
};

TEST_F(KeysTest, KeysOfTheListedFrames) {
  struct Case {
    const char* what;
    int32_t startHidden;
    std::vector<int32_t> frames;
    int32_t fps;
    std::vector<K> keys;
  };
  const std::vector<Case> cases = {
      {"start visible", 0, {10, 20}, 25, {{0, 1, 0}, {10, 25, 1}, {20, 25, 0}}},
      {"start hidden", 1, {10, 20}, 25, {{0, 1, 1}, {10, 25, 0}, {20, 25, 1}}},
      {"unsorted", 0, {20, 10}, 25, {{0, 1, 0}, {10, 25, 1}, {20, 25, 0}}},
      // The start key goes one frame before a switch at or before time 0.
      {"frame zero", 0, {0, 10}, 25, {{-1, 25, 0}, {0, 25, 1}, {10, 25, 0}}},
      {"negative", 0, {-5, 10}, 25, {{-6, 25, 0}, {-5, 25, 1}, {10, 25, 0}}},
      {"half a second", 1, {12}, 24, {{0, 1, 1}, {12, 24, 0}}},
      {"thirtieths", 0, {7}, 30, {{0, 1, 0}, {7, 30, 1}}},
      // A record may list a frame twice: one key per frame, holding what the
      // evaluation writes there (the first of the equal entries' mode), so
      // the keys are off from 10 on, as the tag is.
      {"equal frames", 0, {10, 10, 20}, 25, {{0, 1, 0}, {10, 25, 1}, {20, 25, 1}}},
      {"equal frames, start hidden", 1, {20, 10, 10, 10}, 25, {{0, 1, 1}, {10, 25, 0}, {20, 25, 1}}},
  };
  for (const Case& c : cases) {
    doc->SetFps(c.fps);
    Load(c.startHidden, c.frames);
    Convert();
    ExpectKeys(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, c.keys, std::string(c.what) + ", editor");
    ExpectKeys(BV_ID_BASEOBJECT_VISIBILITY_RENDER, c.keys, std::string(c.what) + ", render");
    EXPECT_EQ(cube->tracks().size(), 2u) << c.what;
    EXPECT_TRUE(Frames().empty()) << c.what;
  }
}

TEST_F(KeysTest, AnEmptyListTakesTheTracksAway) {
  Load(0, {10});
  Convert();
  ASSERT_EQ(cube->tracks().size(), 2u);
  Convert();
  EXPECT_TRUE(cube->tracks().empty());
}

TEST_F(KeysTest, AConversionThatCannotCompleteKeepsListAndTracks) {
  struct Case {
    const char* what;
    std::function<void()> fault;
  };
  const std::vector<Case> cases = {
      {"track refused", [&] { host->faults().refuseTrackAlloc = true; }},
      {"curve refused", [&] { host->faults().refuseCurve = true; }},
      {"keys refused", [&] { host->faults().refuseKeys = true; }},
      {"no frame rate", [&] { doc->SetFps(0); }},
  };
  for (const Case& c : cases) {
    doc->SetFps(25);
    host->faults() = bvhost::Faults{};
    Load(0, {5});
    Convert();
    Load(1, {10, 20});
    c.fault();
    const uint64_t dirty = tag->stats().dirtyCalls;
    Convert();
    EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20})) << c.what;
    EXPECT_EQ(tag->stats().dirtyCalls, dirty + 1) << c.what;
    // The tracks of the earlier conversion are untouched.
    ExpectKeys(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, {{0, 1, 0}, {5, 25, 1}}, c.what);
    ExpectKeys(BV_ID_BASEOBJECT_VISIBILITY_RENDER, {{0, 1, 0}, {5, 25, 1}}, c.what);
  }
  host->faults() = bvhost::Faults{};
}

TEST_F(KeysTest, AnEvaluationWithoutAnimationLeavesTheTracksOut) {
  Load(0, {10});
  Convert();
  host->SetPlaysAnimation(false);
  EXPECT_EQ(At(12), kDefault);
  host->SetPlaysAnimation(true);
  EXPECT_EQ(At(12), kOff);
  EXPECT_EQ(At(3), kOn);
}

// For random lists, the converted tracks give at every frame the visibility
// the tag gives when played forward from before its first frame.
TEST_F(KeysTest, TracksAgreeWithTheEvaluation) {
  const char* env = std::getenv("BV_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    const int32_t fps = std::uniform_int_distribution<int32_t>(1, 60)(rng);
    const int32_t startHidden = std::uniform_int_distribution<int32_t>(0, 1)(rng);
    std::set<int32_t> distinct;
    const int count = std::uniform_int_distribution<int>(1, 12)(rng);
    while (static_cast<int>(distinct.size()) < count)
      distinct.insert(std::uniform_int_distribution<int32_t>(-40, 80)(rng));
    std::vector<int32_t> frames(distinct.begin(), distinct.end());
    std::shuffle(frames.begin(), frames.end(), rng);

    bvhost::Object& op = doc->AddObject("Round" + std::to_string(round));
    bvhost::Tag* t = NewTag(op);
    doc->SetFps(fps);
    SetParameter(kStartHidden, startHidden, t);
    Load(startHidden, frames, t);
    const int32_t from = *distinct.begin() - 1, to = *distinct.rbegin() + 3;
    std::map<int32_t, int32_t> played;
    // A new tag counts frame 0 as evaluated; start elsewhere so that every
    // frame of the range is evaluated afresh.
    doc->SetFrame(to + 100);
    doc->Execute();
    for (int32_t f = from; f <= to; ++f) {
      doc->SetFrame(f);
      doc->Execute();
      played[f] = op.editorVisibility();
    }
    host->questions().QueueAnswer(true);
    Press(kConvert, t);
    const bvhost::Track* editor = op.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* render = op.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    ASSERT_TRUE(editor && render) << "round " << round;
    for (const auto& [f, mode] : played) {
      EXPECT_EQ(editor->Int32AtFrame(f, fps), std::optional<int32_t>(mode)) << "round " << round << ", frame " << f;
      EXPECT_EQ(render->Int32AtFrame(f, fps), std::optional<int32_t>(mode)) << "round " << round << ", frame " << f;
    }
    // The host's evaluation plays them: the object shows the same, and a
    // linked object copies it in the same evaluation, since the animation
    // runs before the tags.
    bvhost::Object& follower = doc->AddObject("Follower");
    Links(t).Append(&follower);
    for (int32_t f = to; f >= from; --f) {
      doc->SetFrame(f);
      doc->Execute();
      EXPECT_EQ(op.editorVisibility(), played[f]) << "round " << round << ", played back at frame " << f;
      EXPECT_EQ(follower.renderVisibility(), played[f]) << "round " << round << ", played back at frame " << f;
    }
    host->Delete(follower);
    host->Delete(op);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace bvtest
