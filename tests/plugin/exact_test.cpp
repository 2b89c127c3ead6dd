// Exact at Every Frame: with the switch on, the tagged object shows at every
// frame what the converted keys show there, however the time got there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "fixture.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;

class ExactTest : public TagTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove(file_, ec);
    TagTest::TearDown();
  }

  void SetHand(int32_t mode) {
    cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, mode);
    cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, mode);
  }

  // Saves the document, closes it and opens the file again; doc, cube and
  // tag then point into the loaded scene.
  void Reload() {
    ASSERT_TRUE(SaveScene(*host, file_, *doc).ok);
    host->CloseDocument(*doc);
    bvhost::SceneLoadResult loaded = LoadScene(*host, file_);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_FALSE(loaded.damaged);
    ASSERT_EQ(loaded.documents.size(), 1u);
    doc = loaded.documents[0];
    cube = doc->FindObject("Cube");
    ASSERT_NE(cube, nullptr);
    tag = cube->tags().at(0);
  }

  const fs::path file_ = TempPath("bv-exact");
};

// List [10, 20], start visible: frame 10 switches off, frame 20 on. Each step
// gives the cube's mode afterwards for a tag that starts with the switch off
// and for one that starts with it on.
TEST_F(ExactTest, CasesWithTheSwitchOffAndOn) {
  enum Kind {
    kVisit,   // evaluate at the frame
    kPlay,    // evaluate every frame from the current one on to this one
    kLoadAt,  // save, load, and evaluate the loaded scene first at the frame
    kHand,    // set the cube to the mode by hand
    kToggle,  // switch Exact at Every Frame over
    kHidden,  // tick Start Hidden
    kAdd,     // type the frame and press Add Frame
  };
  struct Step {
    Kind kind;
    int32_t value;  // the frame; kHand: the mode
    int32_t off, on;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"forward", {{kVisit, 1, kOn, kOn}, {kPlay, 15, kOff, kOff}, {kPlay, 25, kOn, kOn}}},
      {"jump over a listed frame", {{kVisit, 1, kOn, kOn}, {kVisit, 15, kOn, kOff}}},
      {"scrub back", {{kVisit, 25, kDefault, kOn}, {kPlay, 15, kOn, kOff}, {kPlay, 5, kOn, kOn}}},
      {"fresh load at 15", {{kPlay, 25, kOn, kOn}, {kLoadAt, 15, kOn, kOff}, {kPlay, 19, kOn, kOff}}},
      // A new tag takes frame 0 as evaluated; the switch does not.
      {"new tag at frame 0", {{kVisit, 0, kDefault, kOn}, {kVisit, 0, kDefault, kOn}}},
      {"listed frame",
       {{kVisit, 5, kOn, kOn}, {kVisit, 10, kOff, kOff}, {kHand, kOn, kOn, kOn}, {kVisit, 10, kOff, kOff}}},
      {"hand change",
       {{kVisit, 12, kDefault, kOff}, {kHand, kOn, kOn, kOn}, {kVisit, 12, kOn, kOn}, {kVisit, 13, kOn, kOff}}},
      {"switch toggled mid-play",
       {{kPlay, 25, kOn, kOn},
        {kVisit, 15, kOn, kOff},
        {kToggle, 0, kOn, kOff},
        // Switched on, the next evaluation counts as the tag's first; switched
        // off, the frame step waits for the frame to move.
        {kVisit, 15, kOff, kOff},
        {kVisit, 25, kOn, kOff},
        {kVisit, 20, kOn, kOn}}},
      // Switched off, the tag goes on from the frame the switch left it on.
      {"switch toggled before the first frame",
       {{kVisit, 5, kOn, kOn}, {kToggle, 0, kOn, kOn}, {kHand, kOff, kOff, kOff}, {kVisit, 5, kOn, kOff}}},
      {"switch off and on again",
       {{kVisit, 12, kDefault, kOff},
        {kToggle, 0, kDefault, kOff},
        {kVisit, 12, kOff, kOff},
        {kHand, kOn, kOn, kOn},
        {kToggle, 0, kOn, kOn},
        {kVisit, 12, kOn, kOff}}},
      {"current frame added",
       {{kVisit, 7, kOn, kOn}, {kAdd, 7, kOn, kOn}, {kVisit, 7, kOn, kOff}, {kVisit, 8, kOn, kOff}}},
      // The list changes, the frame does not. Without the switch a change by
      // hand stays; with it, an edit of the tag is no hand change: the next
      // evaluation writes what the new list leaves at the frame.
      {"list edited on an unlisted frame",
       {{kVisit, 12, kDefault, kOff}, {kHand, kOn, kOn, kOn}, {kAdd, 30, kOn, kOn}, {kVisit, 12, kOn, kOff}}},
      // List [10, 20] standing on 15, frame 11 added: forward play shows on.
      {"frame added before an unlisted frame",
       {{kPlay, 15, kOff, kOff}, {kAdd, 11, kOff, kOff}, {kVisit, 15, kOff, kOn}, {kVisit, 15, kOff, kOn}}},
      // The start state is applied at once as ever; without the switch the
      // list follows when the frame moves, with it in the same evaluation.
      {"start state switched",
       {{kPlay, 15, kOff, kOff}, {kHidden, 1, kOff, kOff}, {kVisit, 15, kOff, kOn}, {kVisit, 16, kOff, kOn}}},
  };
  for (const bool exact : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (exact ? ", switch on" : ", switch off");
      host->CloseDocument(*doc);
      doc = &host->NewDocument(25);
      cube = &doc->AddObject("Cube");
      bvhost::Object& sphere = doc->AddObject("Sphere");
      tag = NewTag(*cube);
      Load(0, {20, 10});
      if (exact) SetParameter(kExact, 1);
      Links().Append(&sphere);
      bool on = exact;
      for (const Step& s : c.steps) {
        const std::string at = what + ", step " + std::to_string(&s - c.steps.data() + 1);
        bool evaluated = true;
        switch (s.kind) {
          case kVisit: At(s.value); break;
          case kPlay:
            for (int32_t f = doc->currentFrame(); f != s.value;) At(f += f < s.value ? 1 : -1);
            break;
          case kLoadAt:
            Reload();
            if (HasFatalFailure()) return;
            At(s.value);
            break;
          case kHand:
            SetHand(s.value);
            evaluated = false;
            break;
          case kToggle:
            SetParameter(kExact, (on = !on) ? 1 : 0);
            evaluated = false;
            break;
          case kHidden:
            SetParameter(kStartHidden, s.value);
            evaluated = false;
            break;
          case kAdd:
            SetParameter(kFrame, s.value);
            Press(kAddFrame);
            evaluated = false;
            break;
        }
        EXPECT_EQ(cube->editorVisibility(), exact ? s.on : s.off) << at;
        EXPECT_EQ(cube->renderVisibility(), exact ? s.on : s.off) << at;
        // Linked objects copy the result either way.
        const bvhost::Object* linked = doc->FindObject("Sphere");
        if (evaluated) {
          EXPECT_EQ(linked->editorVisibility(), cube->editorVisibility()) << at;
        }
      }
    }
  }
}

TEST_F(ExactTest, AnEmptyListWritesNothing) {
  SetParameter(kExact, 1);
  const uint64_t writes = cube->stats().parameterWrites;
  EXPECT_EQ(At(3), kDefault);
  EXPECT_EQ(At(-4), kDefault);
  EXPECT_EQ(cube->stats().parameterWrites, writes);
  // Only the start state is applied.
  SetParameter(kStartHidden, 1);
  EXPECT_EQ(At(5), kOff);
}

// A record read into a tag that stands on a frame: the frame is looked up
// again, as it may be listed now.
TEST_F(ExactTest, AListReadInPlaceIsLookedUpAgain) {
  SetParameter(kExact, 1);
  Load(0, {10, 20});
  EXPECT_EQ(At(12), kOff);
  Load(0, {5, 12});
  EXPECT_EQ(At(12), kOn);
}

// Visibility tracks on the tagged object are played before every
// evaluation; with the switch on the tag wins at every one, so how often a
// frame is evaluated does not matter. List [5], start visible: off from 5;
// the tracks hold on throughout.
TEST_F(ExactTest, TheTagWinsOverVisibilityTracksAtEveryEvaluation) {
  struct Case {
    const char* what;
    std::vector<int32_t> tracked;  // the parameters with a track
  };
  const std::vector<Case> cases = {
      {"editor track", {BV_ID_BASEOBJECT_VISIBILITY_EDITOR}},
      {"render track", {BV_ID_BASEOBJECT_VISIBILITY_RENDER}},
      {"both tracks", {BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_ID_BASEOBJECT_VISIBILITY_RENDER}},
  };
  for (const Case& c : cases) {
    host->CloseDocument(*doc);
    doc = &host->NewDocument(25);
    cube = &doc->AddObject("Cube");
    tag = NewTag(*cube);
    SetParameter(kExact, 1);
    Load(0, {5});
    for (int32_t parameter : c.tracked) {
      bvhost::Track& track = host->AllocTrack(bvhost::MakeDescId(parameter, BV_DTYPE_LONG, 0));
      track.CreateCurve().AddKey(BvTime{0, 1})->SetValue(bvhost::MakeInt32(kOn));
      host->InsertTrackSorted(*cube, track);
    }
    for (const int32_t frame : {7, 3, 12}) {
      const int32_t mode = frame < 5 ? kOn : kOff;
      for (int again = 0; again < 3; ++again)
        EXPECT_EQ(At(frame), mode) << c.what << ", frame " << frame << ", evaluation " << again + 1;
    }
    // The same after a fresh load at a frame.
    Reload();
    if (HasFatalFailure()) return;
    for (int again = 0; again < 3; ++again) EXPECT_EQ(At(9), kOff) << c.what << ", loaded, evaluation " << again + 1;
  }
}

// A repeated frame (only a record can hold one) counts from its first place.
TEST_F(ExactTest, RepeatedFramesCountFromTheirFirstPosition) {
  SetParameter(kExact, 1);
  Load(0, {10, 10, 10, 20, 20});
  struct Visit {
    int32_t frame, mode;
  };
  for (const Visit& v : std::vector<Visit>{{15, kOff}, {10, kOff}, {25, kOn}, {20, kOn}, {5, kOn}, {12, kOff}})
    EXPECT_EQ(At(v.frame), v.mode) << "at frame " << v.frame;
}

// For random lists, a tag with the switch on evaluated in any order (jumps,
// scrubs both ways, scenes freshly loaded at any frame) shows at each frame
// what the keys converted from its list show there, also where a record
// lists a frame twice.
TEST_F(ExactTest, RandomOrderAgreesWithTheConvertedKeys) {
  const char* env = std::getenv("BV_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::printf("random lists with BV_SEED=%u\n", seed);
  std::mt19937 rng(seed);
  auto between = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    const int32_t fps = between(1, 60);
    const int32_t startHidden = between(0, 1);
    std::set<int32_t> distinct;
    const int count = between(1, 12);
    while (static_cast<int>(distinct.size()) < count) distinct.insert(between(-40, 80));
    std::vector<int32_t> frames(distinct.begin(), distinct.end());
    // Every third list repeats some of its frames, as only a record can.
    if (round % 3 == 0)
      for (int extra = between(1, 3); extra > 0; --extra)
        frames.push_back(frames[static_cast<size_t>(between(0, static_cast<int32_t>(frames.size()) - 1))]);
    std::shuffle(frames.begin(), frames.end(), rng);

    const int32_t lo = *distinct.begin() - 50, hi = *distinct.rbegin() + 10;
    host->CloseDocument(*doc);
    doc = &host->NewDocument(fps);
    doc->SetFrame(between(lo, hi));
    cube = &doc->AddObject("Cube");
    tag = NewTag(*cube);
    SetParameter(kStartHidden, startHidden);
    SetParameter(kExact, 1);
    Load(startHidden, frames);
    // The keys, from a copy of the tag converted on an object of its own.
    bvhost::Object& keyed = doc->AddObject("Keyed");
    bvhost::DuplicateResult copy = host->DuplicateTag(*tag, keyed);
    ASSERT_TRUE(copy.tag && copy.copied) << copy.error;
    host->questions().QueueAnswer(true);
    Press(kConvert, copy.tag);
    const bvhost::Track* editor = keyed.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* render = keyed.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    ASSERT_TRUE(editor && render) << "round " << round;
    // What the keys give at each frame the moves below reach; the loaded
    // scenes have tracks of their own.
    std::map<int32_t, int32_t> keys;
    for (int32_t f = lo; f <= hi; ++f) {
      const std::optional<int32_t> mode = editor->Int32AtFrame(f, fps);
      ASSERT_TRUE(mode.has_value()) << "round " << round << ", frame " << f;
      ASSERT_EQ(render->Int32AtFrame(f, fps), mode) << "round " << round << ", frame " << f;
      keys[f] = *mode;
    }

    std::string path;
    auto expect = [&](int32_t f) {
      const int32_t frame = doc->currentFrame();
      EXPECT_EQ(f, frame);
      EXPECT_EQ(cube->editorVisibility(), keys.at(frame))
          << "round " << round << ", frame " << frame << " after" << path;
      EXPECT_EQ(cube->renderVisibility(), keys.at(frame))
          << "round " << round << ", frame " << frame << " after" << path;
    };
    for (int move = 0; move < 30 && !HasFailure(); ++move) {
      const int kind = between(0, 9);
      if (kind < 4) {  // a jump
        const int32_t f = between(lo, hi);
        path += " " + std::to_string(f);
        At(f);
        expect(f);
      } else if (kind < 8) {  // a scrub, either way
        const int32_t from = doc->currentFrame();
        const int32_t to = std::clamp(from + between(-12, 12), lo, hi);
        path += " " + std::to_string(from) + ".." + std::to_string(to);
        for (int32_t f = from;; f += to >= from ? 1 : -1) {
          At(f);
          expect(f);
          if (f == to) break;
        }
      } else {  // a fresh load at any frame
        const int32_t f = between(lo, hi);
        path += " load@" + std::to_string(f);
        Reload();
        if (HasFatalFailure()) return;
        At(f);
        expect(f);
      }
    }
    if (HasFailure()) break;
  }
}

// The switch lives in the tag's parameters: its record is the one the same
// list writes without it, and a saved scene plays the same once loaded.
TEST_F(ExactTest, ASavedSceneKeepsTheSwitchOutsideTheRecord) {
  bvhost::Tag* plainTag = NewTag(doc->AddObject("Plain"));
  SetParameter(kStartHidden, 1);
  SetParameter(kStartHidden, 1, plainTag);
  SetParameter(kExact, 1);
  Load(1, {35, 10, 20});
  Load(1, {35, 10, 20}, plainTag);
  const std::vector<int32_t> record = Record();
  EXPECT_EQ(record, Record(plainTag));
  EXPECT_EQ(record, (std::vector<int32_t>{1, 3, 10, 20, 35}));

  ASSERT_TRUE(SaveScene(*host, file_, *doc).ok);
  bvhost::SceneLoadResult loaded = LoadScene(*host, file_);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  ASSERT_EQ(loaded.documents.size(), 1u);
  bvhost::Document& again = *loaded.documents[0];
  bvhost::Object* cube2 = again.FindObject("Cube");
  bvhost::Object* plain2 = again.FindObject("Plain");
  ASSERT_TRUE(cube2 && plain2);
  bvhost::Tag* tag2 = cube2->tags().at(0);
  EXPECT_EQ(Record(tag2), record);
  EXPECT_EQ(Record(plain2->tags().at(0)), record);
  EXPECT_EQ(tag2->data().GetInt32(kExact, 0), 1);
  EXPECT_FALSE(plain2->tags().at(0)->data().Has(kExact));

  // The saved and the loaded scene, played alike, show the same; the switch
  // makes the jump to 15 and the scrub back to 25 exact.
  const std::vector<int32_t> frames = {15, 40, 39, 38, 25, 12, 11, 10, 3, 0, 36};
  for (int32_t f : frames) {
    doc->SetFrame(f);
    doc->Execute();
    again.SetFrame(f);
    again.Execute();
    EXPECT_EQ(cube2->editorVisibility(), cube->editorVisibility()) << "at frame " << f;
    EXPECT_EQ(cube2->renderVisibility(), cube->renderVisibility()) << "at frame " << f;
    EXPECT_EQ(plain2->editorVisibility(), doc->FindObject("Plain")->editorVisibility()) << "at frame " << f;
  }
  // Back to 15: frame 10 switched on after the hidden start; without the
  // switch the cube still shows what frame 0 wrote.
  again.SetFrame(15);
  again.Execute();
  EXPECT_EQ(cube2->editorVisibility(), kOn);
  EXPECT_EQ(plain2->editorVisibility(), kOff);
  host->CloseDocument(again);
}

}  // namespace
}  // namespace bvtest
