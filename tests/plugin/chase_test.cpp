// Delay per Linked Object: the linked object at place k (from 1) shows what
// playing the list forward from the start leaves k delays behind the frame
// evaluated, however the time got there; the tagged object is as before.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "fixture.h"

namespace bvtest {
namespace {

using bvhost::Object;

constexpr int32_t kDelay = BLINKVANE_LINK_DELAY;
constexpr int32_t kRepeat = BLINKVANE_REPEAT;

// What playing forward from the start leaves at frame `at`: the last listed
// frame not after it has toggled the start state once for every frame listed
// before it and once more (of equal frames the first one is the one that
// switches); with a period, the frame is brought into the first one, and
// each earlier repetition toggled once per frame listed. Counted, not looked
// up.
int32_t Forward(int32_t startHidden, const std::vector<int32_t>& frames, int64_t period, int64_t at) {
  const int64_t first = *std::min_element(frames.begin(), frames.end());
  const int64_t span = *std::max_element(frames.begin(), frames.end()) - first;
  if (at < first) return startHidden ? kOff : kOn;
  int64_t toggles = 0;
  if (period > span) {
    const int64_t repetitions = (at - first) / period;
    at -= repetitions * period;
    toggles = repetitions * static_cast<int64_t>(frames.size());
  }
  int64_t last = first;
  for (int32_t f : frames)
    if (f <= at) last = std::max<int64_t>(last, f);
  for (int32_t f : frames) toggles += f < last ? 1 : 0;
  return ((toggles + 1) & 1) != (startHidden != 0) ? kOff : kOn;
}

class ChaseTest : public TagTest {
 protected:
  void SetUp() override {
    TagTest::SetUp();
    a = &doc->AddObject("A");
    b = &doc->AddObject("B");
    c = &doc->AddObject("C");
  }
  void SetLinks(const std::vector<Object*>& objects) {
    bvhost::InExcludeList& list = Links();
    list.Clear();
    for (Object* o : objects) list.Append(o);
  }
  // The frames from..to at which o is off, evaluated in the order given.
  std::vector<int32_t> OffAt(Object* o, const std::vector<int32_t>& order) {
    std::vector<int32_t> off;
    for (int32_t f : order) {
      At(f);
      EXPECT_EQ(o->editorVisibility(), o->renderVisibility()) << o->name() << " at " << f;
      if (o->editorVisibility() == kOff) off.push_back(f);
    }
    std::sort(off.begin(), off.end());
    return off;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> r;
    for (int32_t f = from; f <= to; ++f) r.push_back(f);
    return r;
  }

  Object* a = nullptr;
  Object* b = nullptr;
  Object* c = nullptr;
};

// [10], delay 5: A off from 15, B from 20, C from 25, the cube from 10;
// played forward, backward or in a shuffled order, exact or not.
TEST_F(ChaseTest, FollowersChaseOneDelayApart) {
  std::mt19937 rng(29);
  for (const bool exact : {false, true}) {
    for (int order = 0; order < 3; ++order) {
      Load(0, {10});
      SetParameter(kExact, exact ? 1 : 0);
      SetParameter(kDelay, 5);
      SetLinks({a, b, c});
      std::vector<int32_t> frames = Range(0, 40);
      if (order == 1) std::reverse(frames.begin(), frames.end());
      if (order == 2) std::shuffle(frames.begin(), frames.end(), rng);
      const std::string what = std::string(exact ? "exact, " : "") + "order " + std::to_string(order);
      // Evaluating every frame once per object keeps each object's view.
      EXPECT_EQ(OffAt(a, frames), Range(15, 40)) << what;
      EXPECT_EQ(OffAt(b, frames), Range(20, 40)) << what;
      EXPECT_EQ(OffAt(c, frames), Range(25, 40)) << what;
      // The tagged object as without a delay: jumping back before 10
      // in history mode leaves it as it was, exact shows the start mode.
      if (exact || order == 0) {
        EXPECT_EQ(OffAt(cube, frames), Range(10, 40)) << what;
      }
    }
  }
}

// Every entry keeps its place, one whose object was deleted too.
TEST_F(ChaseTest, ADeletedEntryKeepsItsPlace) {
  Load(0, {10});
  SetParameter(kDelay, 5);
  SetLinks({a, b, c});
  At(0);
  host->Delete(*b);
  EXPECT_EQ(OffAt(a, Range(0, 40)), Range(15, 40));
  EXPECT_EQ(OffAt(c, Range(0, 40)), Range(25, 40));
  EXPECT_TRUE(host->misuses().empty());
}

// The delay read at each evaluation: changed, the followers follow at once;
// 0, a negative value or an empty list: they copy the tagged object.
TEST_F(ChaseTest, WithoutADelayOrAListTheyCopy) {
  struct Case {
    const char* what;
    std::vector<int32_t> frames;
    int32_t delay;
    int32_t aAt12;  // A's mode at frame 12, the cube's being off (or set by hand)
  };
  const std::vector<Case> cases = {
      {"delay 5", {10}, 5, kOn},
      {"delay 0", {10}, 0, kOff},
      {"a negative delay", {10}, -5, kOff},
      {"an empty list", {}, 5, kOff},
  };
  for (const Case& k : cases) {
    Load(0, k.frames);
    SetParameter(kDelay, k.delay);
    SetLinks({a});
    At(5);
    At(10);
    At(12);
    if (k.frames.empty()) {
      cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOff);
      cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, kOff);
      At(13);
    }
    EXPECT_EQ(a->editorVisibility(), k.aAt12) << k.what;
    EXPECT_EQ(a->renderVisibility(), k.aAt12) << k.what;
  }
}

// The list edited under a delay: a follower moved to another place chases
// from there at once; one that leaves goes back to the default.
TEST_F(ChaseTest, PlacesFollowTheList) {
  Load(0, {10});
  SetParameter(kDelay, 5);
  SetLinks({a, b, c});
  At(17);
  EXPECT_EQ(a->editorVisibility(), kOff);
  EXPECT_EQ(c->editorVisibility(), kOn);
  SetLinks({c, b});
  At(17);
  EXPECT_EQ(c->editorVisibility(), kOff);
  EXPECT_EQ(b->editorVisibility(), kOn);
  EXPECT_EQ(a->editorVisibility(), kDefault);
  SetLinks({b, c});
  At(17);
  EXPECT_EQ(b->editorVisibility(), kOff);
  EXPECT_EQ(c->editorVisibility(), kOn);
}

// Listed in its own list, the tagged object keeps to its own step, and its
// place still counts for the entries after it.
TEST_F(ChaseTest, TheTaggedObjectInItsOwnList) {
  Load(0, {10});
  SetParameter(kDelay, 5);
  SetLinks({cube, a});
  EXPECT_EQ(OffAt(cube, Range(0, 30)), Range(10, 30));
  EXPECT_EQ(OffAt(a, Range(0, 30)), Range(20, 30));
}

// A follower's own visibility keys are played before the tags run: the
// chase writes over them at every evaluation, as the copy does without a
// delay. A follower's own tag that runs after this one (its object comes
// later in the document) has the last word on it.
TEST_F(ChaseTest, AFollowersOwnKeysAndTag) {
  Load(0, {10});
  SetParameter(kDelay, 5);
  SetLinks({a, b});
  // B's own tag, exact, off from frame 0.
  bvhost::Tag* own = NewTag(*b);
  SetParameter(kExact, 1, own);
  Load(0, {0}, own);
  // Keys on A that say off from frame -100 on, made by a tag of their own.
  Object& keyed = doc->AddObject("Keyed");
  bvhost::Tag* keys = NewTag(keyed);
  Load(0, {-100}, keys);
  host->questions().QueueAnswer(true);
  Press(kConvert, keys);
  for (int32_t param : {BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_ID_BASEOBJECT_VISIBILITY_RENDER})
    a->AttachTrackSorted(keyed.DetachTrack(*keyed.FindTrack(param)));
  for (int32_t f = 0; f <= 30; ++f) {
    At(f);
    EXPECT_EQ(a->editorVisibility(), f >= 15 ? kOff : kOn) << "frame " << f;
    EXPECT_EQ(b->editorVisibility(), kOff) << "frame " << f;
  }
}

// Frames and delays at the 32-bit edges: a frame less a place times the
// delay goes far below the least Int32 and is the start mode there; nothing
// wraps round.
TEST_F(ChaseTest, TheEdgesOfTheFrameRange) {
  struct Case {
    const char* what;
    int32_t startHidden;
    std::vector<int32_t> frames;
    int32_t period;
    int32_t delay;
    int32_t at;
  };
  const std::vector<Case> cases = {
      {"the greatest delay at the greatest frame", 0, {INT32_MIN, 0, INT32_MAX}, 0, INT32_MAX, INT32_MAX},
      {"the greatest delay at the least frame", 1, {INT32_MIN, 0}, 0, INT32_MAX, INT32_MIN},
      {"the greatest delay from frame 0", 0, {INT32_MIN + 1, -1}, 0, INT32_MAX, 0},
      {"delay 1 at the least frame", 0, {INT32_MIN}, 0, 1, INT32_MIN},
      {"delay 1 at the greatest frame", 0, {INT32_MAX - 2, INT32_MAX - 1}, 0, 1, INT32_MAX},
      {"a huge delay over a repeating list", 0, {INT32_MIN, INT32_MIN + 3}, 10, 2000000000, INT32_MAX},
  };
  std::vector<Object*> followers;
  for (int i = 0; i < 4; ++i) followers.push_back(&doc->AddObject("F" + std::to_string(i)));
  for (const Case& k : cases) {
    for (const bool exact : {false, true}) {
      Load(k.startHidden, k.frames);
      SetParameter(kStartHidden, k.startHidden);
      SetParameter(kExact, exact ? 1 : 0);
      SetParameter(kRepeat, k.period);
      SetParameter(kDelay, k.delay);
      SetLinks(followers);
      At(k.at == 0 ? 1 : 0);
      At(k.at);
      for (size_t i = 0; i < followers.size(); ++i) {
        const int64_t behind = static_cast<int64_t>(k.at) - static_cast<int64_t>(i + 1) * k.delay;
        EXPECT_EQ(followers[i]->editorVisibility(), Forward(k.startHidden, k.frames, k.period, behind))
            << k.what << (exact ? ", exact" : "") << ": place " << i + 1 << ", frame " << behind;
      }
    }
  }
}

// Random lists, periods, delays and links, evaluated in random order: every
// follower always shows the forward play of its place, with the switch on
// or off, while the list and the links are edited in between.
TEST_F(ChaseTest, RandomChasesAgreeWithForwardPlay) {
  const char* env = std::getenv("BV_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto between = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  std::vector<Object*> pool;
  for (int i = 0; i < 6; ++i) pool.push_back(&doc->AddObject("P" + std::to_string(i)));
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    const int32_t startHidden = between(0, 1);
    std::vector<int32_t> frames;
    const int count = between(1, 6);
    for (int i = 0; i < count; ++i) frames.push_back(between(-30, 60));
    const int32_t period = between(0, 2) == 0 ? between(1, 120) : 0;
    const int32_t delay = between(0, 3) == 0 ? between(0, 3) : between(1, 25);
    Load(startHidden, frames);
    SetParameter(kStartHidden, startHidden);
    SetParameter(kExact, between(0, 1));
    SetParameter(kRepeat, period);
    SetParameter(kDelay, delay);
    std::vector<Object*> links;
    for (int i = between(0, 6); i > 0; --i) links.push_back(pool[static_cast<size_t>(between(0, 5))]);
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    std::shuffle(links.begin(), links.end(), rng);
    SetLinks(links);
    for (int step = 0; step < 60; ++step) {
      if (step == 30 && !links.empty()) {
        // An edit in between: a follower taken out, the others move up.
        links.erase(links.begin() + between(0, static_cast<int32_t>(links.size()) - 1));
        SetLinks(links);
      }
      const int32_t f = between(-40, 200);
      At(f);
      for (size_t i = 0; i < links.size(); ++i) {
        const int32_t expected = delay > 0
                                     ? Forward(startHidden, frames, period, f - static_cast<int64_t>(i + 1) * delay)
                                     : cube->editorVisibility();
        ASSERT_EQ(links[i]->editorVisibility(), expected) << "round " << round << ", delay " << delay << ", period "
                                                          << period << ", place " << i + 1 << ", frame " << f;
        ASSERT_EQ(links[i]->renderVisibility(), expected);
      }
    }
  }
}

// The delay is a parameter of the tag's container: its record is the same
// whatever the delay, and a scene never given one holds none.
TEST_F(ChaseTest, TheRecordIsTheSame) {
  Load(0, {10, 20});
  const std::vector<int32_t> before = Record();
  SetParameter(kDelay, 7);
  EXPECT_EQ(Record(), before);
  bvhost::Tag* fresh = NewTag(*a);
  EXPECT_FALSE(fresh->data().Has(kDelay));
}

// Saved and opened again, a chase goes on: the delay is in the tag's
// container, the places in its linked list.
TEST_F(ChaseTest, ASavedChaseOpensAgain) {
  Load(0, {10});
  SetParameter(kDelay, 5);
  SetLinks({a, b});
  At(12);
  const std::filesystem::path file = TempPath("chase") += ".scene";
  ASSERT_TRUE(SaveScene(*host, file, *doc).ok);
  host->CloseDocument(*doc);
  bvhost::SceneLoadResult loaded = LoadScene(*host, file);
  std::filesystem::remove(file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  doc = loaded.documents[0];
  cube = doc->FindObject("Cube");
  a = doc->FindObject("A");
  b = doc->FindObject("B");
  ASSERT_TRUE(cube && a && b);
  EXPECT_EQ(OffAt(a, {17, 14, 30}), (std::vector<int32_t>{17, 30}));
  EXPECT_EQ(OffAt(b, {17, 22, 14}), (std::vector<int32_t>{22}));
}

// ---- conversion -------------------------------------------------------------------

class ChaseKeysTest : public ChaseTest {
 protected:
  void Convert() {
    host->questions().QueueAnswer(true);
    Press(kConvert);
  }
  // An object's editor keys as (frame, value) at 25 fps; the render track
  // must hold the same.
  static std::vector<std::pair<double, int32_t>> Keys(const Object* o) {
    std::vector<std::pair<double, int32_t>> keys, render;
    const bvhost::Track* e = o->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    const bvhost::Track* r = o->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
    if (!e || !r || !e->curve() || !r->curve()) return keys;
    for (const bvhost::Key* k : e->curve()->keys())
      keys.push_back({k->time().num * 25 / k->time().den, k->value().i32});
    for (const bvhost::Key* k : r->curve()->keys())
      render.push_back({k->time().num * 25 / k->time().den, k->value().i32});
    EXPECT_EQ(keys, render) << o->name();
    return keys;
  }
  // What each object shows at every frame of from..to, played forward.
  std::map<Object*, std::vector<int32_t>> Play(const std::vector<Object*>& objects, int32_t from, int32_t to) {
    std::map<Object*, std::vector<int32_t>> shown;
    for (int32_t f = from; f <= to; ++f) {
      At(f);
      for (Object* o : objects) shown[o].push_back(o->editorVisibility());
    }
    return shown;
  }
};

using KeyList = std::vector<std::pair<double, int32_t>>;

// [10, 20], delay 5, range 0..40: A keys at 15 and 25, B at 20 and 30, C at
// 25 and 35; the lists empty, the delay 0; the keys play as the tag did, and
// nothing writes over them.
TEST_F(ChaseKeysTest, EachFollowerGetsItsOwnKeys) {
  ASSERT_TRUE(doc->SetFrameRange(0, 40));
  Load(0, {20, 10});
  SetParameter(kDelay, 5);
  SetLinks({a, b, c});
  const std::vector<Object*> all = {cube, a, b, c};
  Play(all, 0, 40);
  const auto before = Play(all, 0, 40);
  Convert();
  EXPECT_EQ(Keys(cube), (KeyList{{0, kOn}, {10, kOff}, {20, kOn}}));
  EXPECT_EQ(Keys(a), (KeyList{{0, kOn}, {15, kOff}, {25, kOn}}));
  EXPECT_EQ(Keys(b), (KeyList{{0, kOn}, {20, kOff}, {30, kOn}}));
  EXPECT_EQ(Keys(c), (KeyList{{0, kOn}, {25, kOff}, {35, kOn}}));
  EXPECT_EQ(Record(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(tag->data().GetInt32(kDelay, -1), 0);
  EXPECT_EQ(Links().count(), 0);
  EXPECT_EQ(Play(all, 0, 40), before);
  // Played in any order, each frame shows the same: the keys have no history.
  for (int32_t f : {33, 12, 40, 0, 27, 18}) {
    At(f);
    for (Object* o : all)
      EXPECT_EQ(o->editorVisibility(), before.at(o)[static_cast<size_t>(f)]) << o->name() << " at " << f;
  }
}

// A moved switch point past the document's last frame has no key: the last
// key holds what the follower shows at the last frame. A deleted entry keeps
// its place; the tagged object in its own list keeps the tagged keys; an
// object listed twice has the keys of its later place; repetitions move too.
TEST_F(ChaseKeysTest, WhatTheKeysHold) {
  struct Case {
    const char* what;
    std::vector<int32_t> frames;
    int32_t period;
    int32_t delay;
    int32_t last;
    std::vector<int> links;  // 0 A, 1 B (deleted before), 2 C, 3 the cube
    KeyList a, c, cube;
  };
  const std::vector<Case> cases = {
      {"past the last frame", {10, 20}, 0, 5, 22, {0, 2}, {{0, kOn}, {15, kOff}}, {{0, kOn}, {20, kOff}}, {}},
      {"all past it", {10, 20}, 0, 50, 40, {0}, {{0, kOn}}, {}, {}},
      {"a deleted entry keeps its place",
       {10},
       0,
       5,
       40,
       {0, 1, 2},
       {{0, kOn}, {15, kOff}},
       {{0, kOn}, {25, kOff}},
       {}},
      {"the cube in its own list", {10}, 0, 5, 40, {3, 2}, {}, {{0, kOn}, {20, kOff}}, {{0, kOn}, {10, kOff}}},
      {"listed twice", {10}, 0, 5, 40, {2, 0, 2}, {{0, kOn}, {20, kOff}}, {{0, kOn}, {25, kOff}}, {}},
      {"repeating",
       {0, 3},
       10,
       4,
       30,
       {0},
       {{0, kOn}, {4, kOff}, {7, kOn}, {14, kOff}, {17, kOn}, {24, kOff}, {27, kOn}},
       {},
       {}},
      {"before time 0",
       {-12, -2},
       0,
       5,
       40,
       {0, 2},
       {{-8, kOn}, {-7, kOff}, {3, kOn}},
       {{-3, kOn}, {-2, kOff}, {8, kOn}},
       {}},
  };
  for (const Case& k : cases) {
    host->CloseDocument(*doc);
    doc = &host->NewDocument(25);
    ASSERT_TRUE(doc->SetFrameRange(0, k.last));
    cube = &doc->AddObject("Cube");
    tag = NewTag(*cube);
    a = &doc->AddObject("A");
    b = &doc->AddObject("B");
    c = &doc->AddObject("C");
    Load(0, k.frames);
    SetParameter(kRepeat, k.period);
    SetParameter(kDelay, k.delay);
    std::vector<Object*> links;
    for (int i : k.links) links.push_back(i == 0 ? a : i == 1 ? b : i == 2 ? c : cube);
    SetLinks(links);
    At(1);
    host->Delete(*b);
    Convert();
    EXPECT_EQ(Keys(a), k.a) << k.what;
    EXPECT_EQ(Keys(c), k.c) << k.what;
    if (!k.cube.empty()) {
      EXPECT_EQ(Keys(cube), k.cube) << k.what;
    }
    EXPECT_EQ(Links().count(), 0) << k.what;
    EXPECT_EQ(tag->data().GetInt32(kDelay, -1), 0) << k.what;
    EXPECT_EQ(tag->data().GetInt32(kRepeat, -1), 0) << k.what;
  }
}

// Without a chase the linked list stays, as it always has: the delay 0, or
// no frames to chase.
TEST_F(ChaseKeysTest, WithoutAChaseTheLinkedListStays) {
  for (const int32_t delay : {0, 5}) {
    Load(0, delay ? std::vector<int32_t>{} : std::vector<int32_t>{10});
    SetParameter(kDelay, delay);
    SetLinks({a, b});
    Convert();
    EXPECT_EQ(Links().count(), 2) << "delay " << delay;
    EXPECT_EQ(a->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR), nullptr) << "delay " << delay;
    EXPECT_EQ(tag->data().GetInt32(kDelay, -1), 0);
  }
}

// More chasing keys in all than allowed: refused before the question is
// asked, with a console line, and nothing changed. A conversion that fails
// on the way (no storage for the followers' tracks, tracks refused) changes
// nothing either.
TEST_F(ChaseKeysTest, RefusedOrFailedChangesNothing) {
  // Two followers of a list repeating every 2 frames through frame
  // 6,000,000: about 6,000,000 keys a track for the cube, 12,000,000 for
  // the two.
  ASSERT_TRUE(doc->SetFrameRange(0, 6000000));
  Load(0, {0, 1});
  SetParameter(kRepeat, 2);
  SetParameter(kDelay, 1);
  SetLinks({a, b});
  At(3);
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(Record(), (std::vector<int32_t>{0, 2, 0, 1})) << what;
    EXPECT_EQ(tag->data().GetInt32(kDelay, -1), 1) << what;
    EXPECT_EQ(tag->data().GetInt32(kRepeat, -1), 2) << what;
    EXPECT_EQ(Links().count(), 2) << what;
    for (Object* o : {cube, a, b}) EXPECT_TRUE(o->tracks().empty()) << what << ": " << o->name();
  };
  host->console().Clear();
  Press(kConvert);
  EXPECT_TRUE(host->questions().questions().empty());
  ASSERT_EQ(Console().size(), 1u);
  EXPECT_NE(Console()[0].find("keys in all"), std::string::npos) << Console()[0];
  unchanged("too many keys");

  ASSERT_TRUE(doc->SetFrameRange(0, 40));
  host->memory().FailAt(1, -1);
  Convert();
  host->memory().FailAt(0);
  EXPECT_GT(host->memory().failedRequests(), 0u);
  unchanged("no storage");
  host->faults().refuseTrackAlloc = true;
  Convert();
  host->faults().refuseTrackAlloc = false;
  unchanged("tracks refused");
}

}  // namespace
}  // namespace bvtest
