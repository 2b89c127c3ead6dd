// Repeat Every: the frame list repeating every P frames from its first frame
// on, played, exact and converted through the document's range.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fixture.h"
#include "memory/host_allocations.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRepeat = BLINKVANE_REPEAT;

char Shown(int32_t mode) { return mode == kOn ? '#' : mode == kOff ? '.' : '-'; }

class RepeatTest : public TagTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove(file_, ec);
    TagTest::TearDown();
  }

  // A fresh document at 25 fps whose cube carries one tag with the list.
  void Fresh(int32_t startHidden, const std::vector<int32_t>& frames, int32_t period, bool exact) {
    host->CloseDocument(*doc);
    doc = &host->NewDocument(25);
    cube = &doc->AddObject("Cube");
    tag = NewTag(*cube);
    SetParameter(kStartHidden, startHidden);
    if (exact) SetParameter(kExact, 1);
    if (period != 0) SetParameter(kRepeat, period);
    Load(startHidden, frames);
  }

  // Evaluates every frame from..to in that order (either way) and draws what
  // each showed: '#' on, '.' off, '-' default.
  std::string Play(int32_t from, int32_t to) {
    std::string shown;
    for (int32_t f = from;; f += to >= from ? 1 : -1) {
      shown += Shown(At(f));
      if (f == to) break;
    }
    return shown;
  }

  // Saves, closes and opens the scene again; doc, cube and tag follow.
  void Reload() {
    ASSERT_TRUE(SaveScene(*host, file_, *doc).ok);
    host->CloseDocument(*doc);
    bvhost::SceneLoadResult loaded = LoadScene(*host, file_);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.documents.size(), 1u);
    doc = loaded.documents[0];
    cube = doc->FindObject("Cube");
    ASSERT_NE(cube, nullptr);
    tag = cube->tags().at(0);
  }

  size_t RepeatLines() const {
    const std::vector<std::string> lines = Console();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l.rfind("Repeat Every ", 0) == 0; }));
  }

  void Convert(bvhost::Tag* t = nullptr) {
    host->questions().QueueAnswer(true);
    Press(kConvert, t);
  }

  // What the converted editor track shows at each frame from..to ('?' where
  // it shows nothing); the render track must agree.
  std::string Keys(const bvhost::Object& op, int32_t from, int32_t to) {
    const bvhost::Track* editor = op.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* render = op.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    if (!editor || !render) return "no tracks";
    std::string shown;
    for (int32_t f = from; f <= to; ++f) {
      const std::optional<int32_t> mode = editor->Int32AtFrame(f, doc->fps());
      EXPECT_EQ(render->Int32AtFrame(f, doc->fps()), mode) << "frame " << f;
      shown += mode ? Shown(*mode) : '?';
    }
    return shown;
  }

  const fs::path file_ = TempPath("bv-repeat");
};

// Each row is what a user sees, the switch Exact at Every Frame off and on.
// Plays and visits give what each evaluated frame showed: '#' on, '.' off.
TEST_F(RepeatTest, WhatAUserSees) {
  enum Kind {
    kPlay,    // evaluate from a to b, frame by frame
    kVisit,   // evaluate at a
    kLoadAt,  // save, open again, evaluate first at a
    kPeriod,  // set Repeat Every to a
    kAdd,     // type frame a and press Add Frame
  };
  struct Step {
    Kind kind;
    int32_t a, b;
    const char* off;  // shown with the switch off
    const char* on;   // and on
  };
  struct Case {
    const char* sees;
    int32_t startHidden;
    std::vector<int32_t> frames;
    int32_t period;
    std::vector<Step> steps;
    size_t lines;  // console lines about the period, in all
  };
  const std::vector<Case> cases = {
      {"a strobe: frame 10 every 5 frames, off and on for 5 frames each",
       0,
       {10},
       5,
       {{kPlay, 5, 30, "#####.....#####.....#####.", "#####.....#####.....#####."}},
       0},
      {"started hidden, the same strobe the other way round",
       1,
       {10},
       5,
       {{kPlay, 5, 30, ".....#####.....#####.....#", ".....#####.....#####.....#"}},
       0},
      {"frames 10 and 13 every 10: off for 3 frames, on for 7",
       0,
       {10, 13},
       10,
       {{kPlay, 5, 35, "#####...#######...#######...###", "#####...#######...#######...###"}},
       0},
      {"three frames every 8: each period the other way round (off-on-off, then on-off-on)",
       0,
       {10, 12, 15},
       8,
       {{kPlay, 5, 34, "#####..###...##...###..###...#", "#####..###...##...###..###...#"}},
       0},
      {"a period equal to the span cannot hold the list: it plays once, told once",
       0,
       {10, 20},
       10,
       {{kPlay, 5, 45, "#####..........##########################", "#####..........##########################"}},
       1},
      {"a period below the span: the same",
       0,
       {10, 20},
       4,
       {{kPlay, 5, 45, "#####..........##########################", "#####..........##########################"}},
       1},
      {"jumps: without the switch an unlisted frame shows what came before; a repeated frame always switches",
       0,
       {10, 13},
       10,
       {{kVisit, 5, 0, "#", "#"}, {kVisit, 21, 0, "#", "."}, {kVisit, 30, 0, ".", "."}, {kVisit, 27, 0, ".", "#"}},
       0},
      {"scrubbing back passes the repetitions in reverse",
       0,
       {10, 13},
       10,
       {{kPlay, 5, 35, "#####...#######...#######...###", "#####...#######...#######...###"},
        {kPlay, 35, 25, "#####......", "###...#####"}},
       0},
      {"a scene opened mid-period shows what was saved without the switch, the period's state with it",
       0,
       {10},
       6,
       {{kPlay, 5, 25, "#####......######....", "#####......######...."},
        {kLoadAt, 19, 0, ".", "#"},
        {kPlay, 19, 23, ".....", "###.."}},
       0},
      {"a frame added under a period repeats with the others; the exact tag shows it at once",
       0,
       {10},
       6,
       {{kPlay, 5, 17, "#####......##", "#####......##"},
        {kAdd, 12, 0, "", ""},
        {kVisit, 17, 0, "#", "."},
        {kVisit, 18, 0, "#", "#"},
        {kVisit, 17, 0, "#", "."},
        // Frame 20 makes the span 10: too long for 6, the list plays once.
        {kAdd, 20, 0, "", ""},
        {kVisit, 17, 0, "#", "#"},
        {kPlay, 18, 30, "##...........", "##..........."}},
       1},
      {"the period set mid-play; without the switch it shows from the next switch on",
       0,
       {10},
       0,
       {{kPlay, 5, 20, "#####...........", "#####..........."},
        {kPeriod, 6, 0, "", ""},
        {kVisit, 20, 0, ".", "#"},
        {kPlay, 20, 30, "........###", "##......###"},
        {kPeriod, 0, 0, "", ""},
        {kPlay, 30, 32, "###", "..."}},
       0},
  };
  for (const bool exact : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.sees) + (exact ? ", switch on" : ", switch off");
      host->console().Clear();
      Fresh(c.startHidden, c.frames, c.period, exact);
      for (const Step& s : c.steps) {
        const std::string at = what + ", step " + std::to_string(&s - c.steps.data() + 1);
        const std::string expected = exact ? s.on : s.off;
        switch (s.kind) {
          case kPlay: EXPECT_EQ(Play(s.a, s.b), expected) << at; break;
          case kVisit: EXPECT_EQ(std::string(1, Shown(At(s.a))), expected) << at; break;
          case kLoadAt:
            Reload();
            if (HasFatalFailure()) return;
            EXPECT_EQ(std::string(1, Shown(At(s.a))), expected) << at;
            break;
          case kPeriod: SetParameter(kRepeat, s.a); break;
          case kAdd:
            SetParameter(kFrame, s.a);
            Press(kAddFrame);
            break;
        }
      }
      EXPECT_EQ(RepeatLines(), c.lines) << what;
    }
  }
}

// The line names the period and the listed frames; it comes again only when
// the period or the list changes.
TEST_F(RepeatTest, APeriodTooShortIsToldOncePerChange) {
  Load(0, {20, 10});
  SetParameter(kRepeat, 10);
  for (int32_t f = 0; f < 30; ++f) At(f);
  EXPECT_EQ(Console().back(),
            "Repeat Every 10 does not exceed the span of the listed frames (10 to 20): the list does not repeat");
  EXPECT_EQ(RepeatLines(), 1u);
  SetParameter(kRepeat, 5);
  At(30);
  At(31);
  EXPECT_EQ(RepeatLines(), 2u);
  // Long enough now: nothing to tell.
  SetParameter(kRepeat, 11);
  At(32);
  EXPECT_EQ(RepeatLines(), 2u);
  // The list grows past it.
  SetParameter(kFrame, 25);
  Press(kAddFrame);
  At(33);
  At(33);
  EXPECT_EQ(RepeatLines(), 3u);
  // A refused frame changes no list.
  Press(kAddFrame);
  At(34);
  EXPECT_EQ(RepeatLines(), 3u);
  // Below zero (a scene file may hold anything) is off, as 0 is.
  SetParameter(kRepeat, -4);
  At(35);
  At(36);
  EXPECT_EQ(RepeatLines(), 3u);
}

// The drop-down keeps one entry per listed frame, labelled as the first
// period plays.
TEST_F(RepeatTest, TheDropDownShowsTheFirstPeriod) {
  SetParameter(kRepeat, 8);
  Load(0, {15, 10, 12});
  At(40);
  EXPECT_EQ(Entries(),
            (std::map<int32_t, std::string>{{0, "Frame Off - 10"}, {1, "Frame On - 12"}, {2, "Frame Off - 15"}}));
}

// The record is the one the list writes without a period; the period lives
// in the tag's parameters and comes back with the scene.
TEST_F(RepeatTest, TheRecordIsTheListAlone) {
  SetParameter(kStartHidden, 1);
  Load(1, {10, 13});
  const std::vector<int32_t> plain = Record();
  SetParameter(kRepeat, 10);
  At(25);
  EXPECT_EQ(Record(), plain);
  Reload();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Record(), plain);
  EXPECT_EQ(tag->data().GetInt32(kRepeat, 0), 10);
}

// The conversion writes the repetitions through the document's last frame:
// the start key, then one key per switch point, the typed frames all kept.
TEST_F(RepeatTest, TheConversionKeysEveryRepetitionInTheRange) {
  struct K {
    int32_t frame, value;
  };
  struct Case {
    const char* what;
    int32_t startHidden;
    std::vector<int32_t> frames;
    int32_t period;
    int32_t last;         // the document's last frame
    std::vector<K> keys;  // after the start key at 0
    size_t lines;
  };
  const std::vector<Case> cases = {
      {"a strobe to frame 30, which switches", 0, {10}, 5, 30, {{10, 1}, {15, 0}, {20, 1}, {25, 0}, {30, 1}}, 0},
      {"started hidden", 1, {10}, 5, 24, {{10, 0}, {15, 1}, {20, 0}}, 0},
      {"two frames", 0, {13, 10}, 10, 35, {{10, 1}, {13, 0}, {20, 1}, {23, 0}, {30, 1}, {33, 0}}, 0},
      {"three frames, each period the other way round",
       0,
       {10, 12, 15},
       8,
       28,
       {{10, 1}, {12, 0}, {15, 1}, {18, 0}, {20, 1}, {23, 0}, {26, 1}, {28, 0}},
       0},
      // A record's equal frames: within each period, as the tag plays them.
      {"equal frames", 0, {10, 10, 12}, 5, 22, {{10, 1}, {12, 1}, {15, 0}, {17, 0}, {20, 1}, {22, 1}}, 0},
      {"a typed frame after the range stays; no repetition fits", 0, {10, 95}, 100, 90, {{10, 1}, {95, 0}}, 0},
      {"the range ends before a repetition's second frame", 0, {10, 13}, 10, 21, {{10, 1}, {13, 0}, {20, 1}}, 0},
      {"a period that cannot hold the list: the list alone", 0, {10, 20}, 10, 90, {{10, 1}, {20, 0}}, 1},
  };
  for (const Case& c : cases) {
    host->console().Clear();
    Fresh(c.startHidden, c.frames, c.period, false);
    ASSERT_TRUE(doc->SetFrameRange(0, c.last));
    Convert();
    for (int32_t param : {BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_ID_BASEOBJECT_VISIBILITY_RENDER}) {
      const bvhost::Track* track = cube->FindTrack(param);
      ASSERT_TRUE(track && track->curve()) << c.what;
      const bvhost::Curve& got = *track->curve();
      ASSERT_EQ(got.keyCount(), c.keys.size() + 1) << c.what;
      EXPECT_EQ(got.keyAt(0).time.num, 0.0) << c.what;
      EXPECT_EQ(got.keyAt(0).value.i32, c.startHidden) << c.what;
      for (size_t i = 0; i < c.keys.size(); ++i) {
        const bvhost::KeyData k = got.keyAt(i + 1);
        EXPECT_EQ(k.time.num, c.keys[i].frame) << c.what << ", key " << i + 1;
        EXPECT_EQ(k.time.den, 25.0) << c.what << ", key " << i + 1;
        EXPECT_EQ(k.value.i32, c.keys[i].value) << c.what << ", key " << i + 1;
      }
    }
    EXPECT_EQ(Record(), (std::vector<int32_t>{c.startHidden, 0})) << c.what;
    EXPECT_EQ(tag->data().GetInt32(kRepeat, -1), 0) << c.what;
    EXPECT_EQ(RepeatLines(), c.lines) << c.what;
  }
}

// More repetitions than a track may take: refused before anything changes.
TEST_F(RepeatTest, TooManyRepetitionsAreRefused) {
  Load(0, {5});
  Convert();
  const std::string before = Keys(*cube, 0, 10);
  ASSERT_EQ(before, "#####......");
  struct Case {
    const char* what;
    std::vector<int32_t> frames;
    int32_t period, last;
  };
  // A frame every frame from 0 through 9,999,999 makes 10,000,001 keys with
  // the start key, one more than a track takes.
  const std::vector<Case> cases = {
      {"one over the limit", {0}, 1, 9999999},
      {"the whole frame range", {-2147483647 - 1, -2147483647}, 2, 2147483647},
  };
  for (const Case& c : cases) {
    host->console().Clear();
    Load(0, c.frames);
    SetParameter(kRepeat, c.period);
    ASSERT_TRUE(doc->SetFrameRange(0, c.last));
    const std::vector<int32_t> record = Record();
    Convert();
    ASSERT_FALSE(Console().empty()) << c.what;
    // "every frame", not "every 1 frames".
    const std::string every = c.period == 1 ? "frame" : std::to_string(c.period) + " frames";
    EXPECT_EQ(Console().back(), "Not converted: repeating every " + every + " through frame " + std::to_string(c.last) +
                                    " takes more than 10000000 keys a track")
        << c.what;
    EXPECT_EQ(Record(), record) << c.what;
    EXPECT_EQ(tag->data().GetInt32(kRepeat, 0), c.period) << c.what;
    EXPECT_EQ(Keys(*cube, 0, 10), before) << c.what;
    EXPECT_EQ(cube->tracks().size(), 2u) << c.what;
  }
}

// The host running out part-way through a conversion: the object keeps its
// tracks and the tag its list and period, or the conversion is whole.
TEST_F(RepeatTest, AConversionThatFailsPartWayChangesNothing) {
  using bvhost::HostAllocations;
  auto scene = [&] {
    Fresh(0, {5}, 0, false);
    Convert();
    Load(0, {10, 13});
    SetParameter(kRepeat, 10);
    EXPECT_TRUE(doc->SetFrameRange(0, 60));
  };
  const std::string old = "#####" + std::string(56, '.');
  std::string converted(10, '#');
  for (int period = 1; period <= 5; ++period) converted += "...#######";
  converted += ".";
  scene();
  uint64_t requests = HostAllocations::requests();
  {
    bvhost::WatchHostAllocations watch;
    Convert();
  }
  requests = HostAllocations::requests() - requests;
  ASSERT_EQ(Keys(*cube, 0, 60), converted);
  ASSERT_GT(requests, 10u);
  size_t failed = 0;
  for (uint64_t n = 1; n <= requests; ++n) {
    for (const bool persistent : {false, true}) {
      const std::string what = "host request " + std::to_string(n) + (persistent ? " and on" : "");
      scene();
      const uint64_t before = HostAllocations::failed();
      {
        bvhost::WatchHostAllocations watch;
        HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
        try {
          Convert();
        } catch (const std::bad_alloc&) {
        }
        HostAllocations::Disarm();
      }
      host->questions().Clear();
      const bool hit = HostAllocations::failed() != before;
      const std::string keys = Keys(*cube, 0, 60);
      if (keys == old) {
        ++failed;
        EXPECT_TRUE(hit) << what;
        EXPECT_EQ(Record(), (std::vector<int32_t>{0, 2, 10, 13})) << what;
        EXPECT_EQ(tag->data().GetInt32(kRepeat, 0), 10) << what;
      } else {
        EXPECT_EQ(keys, converted) << what;
        EXPECT_EQ(Record(), (std::vector<int32_t>{0, 0})) << what;
      }
      EXPECT_EQ(cube->tracks().size(), 2u) << what;
    }
  }
  EXPECT_GT(failed, 0u);
}

// Random lists and periods. Played forward, the tag shows what the same list
// with every repetition typed in shows (both with and without the switch);
// its converted keys show that at every frame of the document's range; and
// with the switch on, any jump or scrub shows it too.
TEST_F(RepeatTest, RandomListsAgreeWithTheRepetitionsTypedIn) {
  const char* env = std::getenv("BV_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::printf("random lists and periods with BV_SEED=%u\n", seed);
  std::mt19937 rng(seed);
  auto between = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    const int32_t startHidden = between(0, 1);
    std::vector<int32_t> frames;
    const int count = between(1, 7);
    const int32_t base = between(-40, 40);
    for (int i = 0; i < count; ++i) frames.push_back(base + between(0, 30));
    // Equal frames, as only a record holds them, in some lists.
    if (round % 4 != 0) {
      std::sort(frames.begin(), frames.end());
      frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    }
    const int32_t first = *std::min_element(frames.begin(), frames.end());
    const int32_t span = *std::max_element(frames.begin(), frames.end()) - first;
    // Below, at and above the span, and off.
    int32_t period = 0;
    switch (between(0, 5)) {
      case 0: period = 0; break;
      case 1: period = span > 0 ? between(1, span) : 0; break;
      case 2: period = span + 1; break;
      default: period = span + between(1, 40); break;
    }
    const int32_t docFirst = between(-50, 10);
    const int32_t docLast = between(docFirst, 250);
    std::vector<int32_t> typed = frames;
    if (period > span)
      for (int32_t k = 1; first + k * period <= docLast + 1; ++k)
        for (int32_t f : frames) typed.push_back(f + k * period);
    std::shuffle(frames.begin(), frames.end(), rng);
    const std::string what = "round " + std::to_string(round) + ", period " + std::to_string(period);

    host->CloseDocument(*doc);
    doc = &host->NewDocument(between(1, 60));
    ASSERT_TRUE(doc->SetFrameRange(docFirst, docLast));
    cube = &doc->AddObject("Cube");
    tag = NewTag(*cube);
    bvhost::Object& cubeExact = doc->AddObject("Exact");
    bvhost::Tag* exact = NewTag(cubeExact);
    bvhost::Object& typedOut = doc->AddObject("Typed");
    bvhost::Tag* typedTag = NewTag(typedOut);
    bvhost::Object& typedExactOut = doc->AddObject("TypedExact");
    bvhost::Tag* typedExact = NewTag(typedExactOut);
    for (bvhost::Tag* t : {tag, exact, typedTag, typedExact}) SetParameter(kStartHidden, startHidden, t);
    SetParameter(kExact, 1, exact);
    SetParameter(kExact, 1, typedExact);
    SetParameter(kRepeat, period);
    SetParameter(kRepeat, period, exact);
    Load(startHidden, frames);
    Load(startHidden, frames, exact);
    Load(startHidden, typed, typedTag);
    Load(startHidden, typed, typedExact);

    // Forward from before the first listed frame through the range.
    const int32_t from = std::min({docFirst, first, 0}) - 2;
    std::map<int32_t, int32_t> played;
    for (int32_t f = from; f <= docLast; ++f) {
      doc->SetFrame(f);
      doc->Execute();
      ASSERT_EQ(cube->editorVisibility(), typedOut.editorVisibility()) << what << ", frame " << f;
      ASSERT_EQ(cubeExact.editorVisibility(), typedExactOut.editorVisibility()) << what << ", frame " << f;
      ASSERT_EQ(cube->editorVisibility(), cubeExact.editorVisibility()) << what << ", frame " << f;
      played[f] = cube->editorVisibility();
    }

    // Jumps and scrubs with the switch on.
    for (int move = 0; move < 20; ++move) {
      const int32_t to = between(from, docLast);
      const int32_t start = move % 2 ? to : std::clamp(to + between(-8, 8), from, docLast);
      for (int32_t f = start;; f += to >= start ? 1 : -1) {
        doc->SetFrame(f);
        doc->Execute();
        ASSERT_EQ(cubeExact.editorVisibility(), played.at(f)) << what << ", jump to " << f;
        if (f == to) break;
      }
    }

    // The keys, from a copy of the tag converted on an object of its own.
    bvhost::Object& keyed = doc->AddObject("Keyed");
    bvhost::DuplicateResult copy = host->DuplicateTag(*tag, keyed);
    ASSERT_TRUE(copy.tag && copy.copied) << copy.error;
    Convert(copy.tag);
    ASSERT_EQ(keyed.tracks().size(), 2u) << what;
    const bvhost::Track* editor = keyed.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* render = keyed.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    for (int32_t f = docFirst; f <= docLast; ++f) {
      ASSERT_EQ(editor->Int32AtFrame(f, doc->fps()), played.at(f)) << what << ", keys at frame " << f;
      ASSERT_EQ(render->Int32AtFrame(f, doc->fps()), played.at(f)) << what << ", keys at frame " << f;
    }
    EXPECT_EQ(copy.tag->data().GetInt32(kRepeat, -1), 0) << what;
  }
}

}  // namespace
}  // namespace bvtest
