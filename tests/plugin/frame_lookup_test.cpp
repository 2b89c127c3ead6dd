// Where a frame stands in the list is found in constant time for a dense
// list of distinct frames, and by a search for any other (equal frames, a
// sparse or huge span, no storage for the index). Either way every frame
// must show what the list says, which is checked frame by frame against the
// list as the tag's record gives it: with Exact at Every Frame off, a listed
// frame's mode and the start mode before the first; with it on, the mode of
// the last listed frame not after the frame (the first of equal frames).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "fixture.h"

namespace bvtest {
namespace {

// Never listed in these tests: evaluated before each frame checked, so that
// the frame checked is a new one for the tag.
constexpr int32_t kAway = INT32_MAX;

class FrameLookupTest : public TagTest {
 protected:
  // The frames of t as its record gives them, ascending, and its start state.
  std::vector<int32_t> Listed(bvhost::Tag* t, int32_t* startHidden) {
    const std::vector<int32_t> r = Record(t);
    *startHidden = r.at(0);
    return std::vector<int32_t>(r.begin() + 2, r.end());
  }

  // Frames to look at: the listed ones (a sample of a long list) and their
  // neighbours, the ends, the edges of every 64, 512 and 4,096 frames from the
  // first, and frames anywhere in and beside the span.
  std::vector<int32_t> Probes(const std::vector<int32_t>& sorted, std::mt19937& rng, size_t sample) {
    std::set<int64_t> p;
    auto add = [&](int64_t f) {
      if (f >= INT32_MIN && f < kAway) p.insert(f);
    };
    if (sorted.empty()) {
      for (int64_t f : {-1, 0, 1, 100}) add(f);
    } else {
      const int64_t first = sorted.front(), last = sorted.back();
      for (int64_t f : {first - 2, first - 1, first, last, last + 1, last + 2, int64_t{INT32_MIN}, int64_t{kAway} - 1})
        add(f);
      std::uniform_int_distribution<size_t> pick(0, sorted.size() - 1);
      for (size_t i = 0; i < std::min(sample, sorted.size()); ++i) {
        const int64_t f = sorted.size() <= sample ? sorted[i] : sorted[pick(rng)];
        for (int64_t d : {-1, 0, 1}) add(f + d);
      }
      const int64_t base = first & ~int64_t{63};
      for (int64_t step : {64, 512, 4096})
        for (int64_t e = base; e <= last + step && e <= base + 40 * step; e += step)
          for (int64_t d : {-1, 0, 1}) add(e + d);
      std::uniform_int_distribution<int64_t> anywhere(first - 50, last + 50);
      for (size_t i = 0; i < sample; ++i) add(anywhere(rng));
    }
    return std::vector<int32_t>(p.begin(), p.end());
  }

  // Checks every probe on op, whose tag t holds `sorted`, both ways, played
  // forward, backward and in no order: every probe a new frame for the tag,
  // so each is looked up.
  void CheckFrames(bvhost::Object& op, bvhost::Tag* t, const std::vector<int32_t>& sorted, int32_t startHidden,
                   const std::vector<int32_t>& probes, const std::string& what) {
    const std::vector<int32_t> backward(probes.rbegin(), probes.rend());
    const std::vector<int32_t> anyhow = [&] {
      std::vector<int32_t> v = probes;
      std::shuffle(v.begin(), v.end(), std::mt19937(static_cast<uint32_t>(v.size())));
      return v;
    }();
    SetParameter(kStartHidden, startHidden, t);
    auto modeAt = [&](size_t pos) { return ((pos + (startHidden ? 0 : 1)) & 1) ? kOff : kOn; };
    auto evaluate = [&](int32_t frame) {
      doc->SetFrame(frame);
      doc->Execute();
    };
    auto hand = [&](int32_t mode) {
      op.data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, mode);
      op.data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, mode);
    };
    for (const bool exact : {false, true}) {
      SetParameter(kExact, exact ? 1 : 0, t);
      for (const std::vector<int32_t>* order : {&probes, &backward, &anyhow}) {
        evaluate(kAway);
        for (int32_t f : *order) {
          const auto at = std::lower_bound(sorted.begin(), sorted.end(), f);
          const bool listed = at != sorted.end() && *at == f;
          int32_t expected = kDefault;  // nothing written
          if (!exact) {
            if (listed)
              expected = modeAt(static_cast<size_t>(at - sorted.begin()));
            else if (!sorted.empty() && f < sorted.front())
              expected = startHidden ? kOff : kOn;
          } else if (!sorted.empty()) {
            // The last listed frame not after f, counted from its first place.
            const auto notAfter = std::upper_bound(sorted.begin(), sorted.end(), f);
            if (notAfter == sorted.begin()) {
              expected = startHidden ? kOff : kOn;
            } else {
              const auto firstOf = std::lower_bound(sorted.begin(), sorted.end(), *(notAfter - 1));
              expected = modeAt(static_cast<size_t>(firstOf - sorted.begin()));
            }
          }
          hand(kDefault);
          evaluate(f);
          ASSERT_EQ(op.editorVisibility(), expected)
              << what << ", frame " << f << (exact ? ", exact" : "") << (listed ? ", listed" : "") << ", "
              << sorted.size() << " frames";
          ASSERT_EQ(op.renderVisibility(), expected) << what << ", frame " << f;
        }
      }
    }
    SetParameter(kExact, 0, t);
  }

  // The record of t checked at probes of its own.
  void CheckTag(bvhost::Object& op, bvhost::Tag* t, std::mt19937& rng, const std::string& what, size_t sample = 60) {
    int32_t startHidden = 0;
    const std::vector<int32_t> sorted = Listed(t, &startHidden);
    CheckFrames(op, t, sorted, startHidden, Probes(sorted, rng, sample), what);
  }

  void LoadBoth(int32_t startHidden, const std::vector<int32_t>& frames, bvhost::Tag* t = nullptr) {
    SetParameter(kStartHidden, startHidden, t);
    Load(startHidden, frames, t);
  }
};

std::vector<int32_t> Every(int64_t from, int64_t count, int64_t step) {
  std::vector<int32_t> v;
  for (int64_t i = 0; i < count; ++i) v.push_back(static_cast<int32_t>(from + i * step));
  return v;
}

std::vector<int32_t> Subset(std::mt19937& rng, int32_t from, int32_t to, double density) {
  std::bernoulli_distribution keep(density);
  std::vector<int32_t> v;
  for (int64_t f = from; f <= to; ++f)
    if (keep(rng)) v.push_back(static_cast<int32_t>(f));
  return v;
}

uint32_t Seed() {
  const char* env = std::getenv("BV_SEED");
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  std::printf("random lists with BV_SEED=%u\n", seed);
  return seed;
}

TEST_F(FrameLookupTest, EveryShapeOfListShowsWhatItSays) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto shuffled = [&](std::vector<int32_t> v) {
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  auto descending = [](std::vector<int32_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  auto with = [](std::vector<int32_t> v, const std::vector<int32_t>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> record;  // in the order the record holds them
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one frame", {7}},
      {"two frames", {-3, 12}},
      {"every frame", Every(1, 500, 1)},
      {"odd frames over several groups of 4,096", Every(1, 10001, 2)},
      {"half the frames, either side of 0", Subset(rng, -9000, 9000, 0.5)},
      {"a frame in twenty", Subset(rng, 0, 100000, 0.05)},
      {"one in 32, as sparse as the index goes", Every(-16000, 1000, 32)},
      {"one in 40, sparser", Every(-16000, 1000, 40)},
      {"frames at the edges of 32, 64, 512 and 4,096",
       {-4097, -4096, -513, -512, -65, -64, -33, -32,  -1,   0,    1,    31,  32,
        63,    64,    127,  128,  511, 512, 513, 4095, 4096, 4097, 8191, 8192}},
      {"longer than a read reserves at once", Every(0, 140000, 2)},
      {"longer than a read reserves, out of order only past it", with(Every(0, 140000, 2), {139999, 3, 70001})},
      {"longer than a read reserves, out of order before it", with({9, 5}, Every(10, 140000, 2))},
      {"sparse", Subset(rng, -1000000, 1000000, 0.0001)},
      {"the whole range", {INT32_MIN, -5, 0, 7, kAway - 1}},
      {"the lowest frames", Every(INT32_MIN, 1000, 1)},
      {"the highest frames", Every(int64_t{kAway} - 1000, 1000, 1)},
      {"equal frames", with({10, 10, 10, 20, 20, 30}, Every(31, 300, 1))},
      {"equal frames at the end", with(Every(0, 300, 1), {299, 299})},
      {"in descending order", descending(Every(-500, 700, 3))},
      {"in no order", shuffled(Subset(rng, -3000, 3000, 0.3))},
      {"in no order, with equal frames", shuffled(with(Every(0, 200, 2), {50, 50, 51}))},
  };
  int32_t hidden = 0;
  for (const Case& c : cases) {
    LoadBoth(hidden, c.record);
    CheckTag(*cube, tag, rng, c.what, 400);
    if (HasFatalFailure()) return;
    hidden = 1 - hidden;
  }
}

// Adds (past the last frame, inside, before the first, far out), removals at
// any stored position, records read and duplicates, a few at a time with
// nothing reading the list in between, each batch then checked.
TEST_F(FrameLookupTest, EditsKeepTheLookupRight) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("BV_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto between = [&](int64_t lo, int64_t hi) {
    return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
  };
  bvhost::Object* op = cube;
  bvhost::Tag* t = tag;
  for (int round = 0; round < 12; ++round) {
    LoadBoth(round % 2, Subset(rng, -200, between(0, 6000), 0.4), t);
    for (int batch = 0; batch < 25; ++batch) {
      int32_t startHidden = 0;
      const std::vector<int32_t> now = Listed(t, &startHidden);
      const int64_t lo = now.empty() ? 0 : now.front(), hi = now.empty() ? 100 : now.back();
      std::string done;
      for (int step = between(1, 4); step > 0; --step) {
        const int kind = between(0, 19);
        if (kind < 9) {
          int32_t frame = between(lo - 70, hi + 70);
          if (kind == 0) frame = static_cast<int32_t>(hi + between(1, 3));     // as a user enters them
          if (kind == 1) frame = between(hi + 100000, hi + 200000);            // far out: too sparse
          if (kind == 2) frame = static_cast<int32_t>(lo - between(64, 200));  // before the first block
          SetParameter(kFrame, frame, t);
          PressUnseen(kAddFrame, t);
          done += " add " + std::to_string(frame);
        } else if (kind < 17) {
          const int32_t position = between(0, static_cast<int64_t>(now.size()));
          SetParameter(kFrameList, position, t);
          PressUnseen(kRemoveFrame, t);
          done += " remove @" + std::to_string(position);
        } else if (kind < 19) {
          // Another tag takes over: a copy of this one, evaluated from now on.
          bvhost::Object& next = doc->AddObject("Copy " + std::to_string(round) + "." + std::to_string(batch));
          bvhost::DuplicateResult dup = host->DuplicateTag(*t, next);
          ASSERT_TRUE(dup.tag && dup.copied) << dup.error;
          host->Delete(*t);
          op = &next;
          t = dup.tag;
          done += " duplicate";
        } else {
          std::vector<int32_t> record = Subset(rng, between(-100, 100), between(200, 3000), 0.5);
          record.push_back(record.empty() ? 5 : record.front());  // a repeat: only a record holds one
          std::shuffle(record.begin(), record.end(), rng);
          LoadBoth(startHidden, record, t);
          done += " load";
        }
      }
      CheckTag(*op, t, rng, "round " + std::to_string(round) + ", batch " + std::to_string(batch) + ":" + done);
      if (HasFatalFailure()) return;
    }
  }
}

// Edits where the index's words meet: a frame 31/32, 511/512 and 32,767/32,768
// frames from the first, the first frame itself taken and given back, frames
// entered below the first inside its block, far past the last (new blocks
// and chunks), in place hundreds of times, at the ends of the frame range,
// and on a copy of a tag whose list the index held or did not.
TEST_F(FrameLookupTest, EditsAtTheEdgesOfTheIndex) {
  std::mt19937 rng(4);
  enum Kind { kAdd, kDrop, kToggle, kCopy };
  struct Step {
    Kind kind;
    int64_t frame;
    int times;  // kToggle: dropped and added (or added and dropped) this often
  };
  struct Case {
    const char* what;
    std::vector<int32_t> record;
    std::vector<Step> steps;
  };
  const int64_t lo = INT32_MIN;
  const std::vector<Case> cases = {
      {"the first frame taken, then the next", Every(0, 100, 1), {{kDrop, 0, 0}, {kDrop, 1, 0}, {kAdd, 0, 0}}},
      {"below the first frame, inside its block and below it",
       Every(40, 30, 1),
       {{kAdd, 33, 0}, {kAdd, 32, 0}, {kAdd, 39, 0}, {kAdd, 31, 0}, {kDrop, 32, 0}}},
      {"31/32 and 511/512 frames from a first frame off the block's edge",
       Every(17, 1200, 1),
       {{kDrop, 17 + 31, 0}, {kDrop, 17 + 32, 0}, {kDrop, 17 + 511, 0}, {kDrop, 17 + 512, 0}, {kAdd, 17 + 512, 0}}},
      {"32,767/32,768 frames from the first: a second word of chunk bits, moved as the index grows",
       Every(0, 40000, 1),
       {{kDrop, 32767, 0},
        {kDrop, 32768, 0},
        {kDrop, 32768 + 511, 0},
        {kAdd, 32767, 0},
        {kDrop, 1, 0},
        {kAdd, 40100, 0}}},
      {"far past the last: new chunks and a new word of them",
       Every(0, 1100, 1),
       {{kAdd, 32768 + 5, 0}, {kAdd, 32768 + 40, 0}, {kAdd, 1200, 0}, {kDrop, 50, 0}, {kAdd, 33000 + 600, 0}}},
      {"the same frames taken and given back hundreds of times",
       Every(0, 600, 2),
       {{kToggle, 301, 150}, {kToggle, 0, 150}, {kToggle, 1198, 150}, {kToggle, 600, 150}}},
      {"the lowest frames",
       Every(lo, 100, 1),
       {{kDrop, lo, 0}, {kAdd, lo + 200, 0}, {kAdd, lo, 0}, {kDrop, lo + 31, 0}}},
      {"the highest frames",
       Every(int64_t{kAway} - 1001, 900, 1),
       {{kAdd, int64_t{kAway} - 1, 0}, {kDrop, int64_t{kAway} - 1001, 0}, {kAdd, int64_t{kAway} - 50, 0}}},
      {"a copy of an indexed list, edited",
       Every(0, 700, 1),
       {{kCopy, 0, 0}, {kDrop, 0, 0}, {kAdd, 800, 0}, {kAdd, 40000, 0}}},
      {"a copy of a list too sparse, made dense",
       {0, 5, 100000},
       {{kCopy, 0, 0}, {kDrop, 100000, 0}, {kAdd, 6, 0}, {kAdd, 7, 0}}},
      {"a copy of a list with equal frames, one of them taken",
       {5, 5, 6, 9, 12},
       {{kCopy, 0, 0}, {kDrop, 5, 0}, {kAdd, 8, 0}, {kDrop, 5, 0}}},
  };
  for (const Case& c : cases) {
    // Each case's objects alone in the document, so that only its tag is evaluated.
    std::vector<bvhost::Object*> made{&doc->AddObject(c.what)};
    bvhost::Object* op = made.back();
    bvhost::Tag* t = NewTag(*op);
    LoadBoth(0, c.record, t);
    std::string done = c.what;
    auto drop = [&](int64_t frame) {
      Entries(t);  // drawn, so the stored order is the ascending one
      int32_t hidden = 0;
      const std::vector<int32_t> now = Listed(t, &hidden);
      const auto at = std::lower_bound(now.begin(), now.end(), frame);
      ASSERT_TRUE(at != now.end() && *at == frame) << done;
      SetParameter(kFrameList, static_cast<int32_t>(at - now.begin()), t);
      PressUnseen(kRemoveFrame, t);
    };
    auto add = [&](int64_t frame) {
      SetParameter(kFrame, static_cast<int32_t>(frame), t);
      PressUnseen(kAddFrame, t);
    };
    for (const Step& s : c.steps) {
      done += s.kind == kAdd ? ", add " : s.kind == kDrop ? ", drop " : s.kind == kToggle ? ", toggle " : ", copy";
      if (s.kind != kCopy) done += std::to_string(s.frame);
      switch (s.kind) {
        case kAdd: add(s.frame); break;
        case kDrop: drop(s.frame); break;
        case kToggle:
          // Listed or not, it ends as it was.
          for (int i = 0; i < 2 * s.times && !HasFatalFailure(); ++i) {
            int32_t hidden = 0;
            const std::vector<int32_t> now = Listed(t, &hidden);
            if (std::binary_search(now.begin(), now.end(), s.frame))
              drop(s.frame);
            else
              add(s.frame);
          }
          break;
        case kCopy: {
          made.push_back(&doc->AddObject(std::string(c.what) + ", copy"));
          bvhost::DuplicateResult dup = host->DuplicateTag(*t, *made.back());
          ASSERT_TRUE(dup.tag && dup.copied) << dup.error;
          host->Delete(*t);
          op = made.back();
          t = dup.tag;
          break;
        }
      }
      if (HasFatalFailure()) return;
      CheckTag(*op, t, rng, done, 200);
      if (HasFatalFailure()) return;
    }
    for (bvhost::Object* o : made) host->Delete(*o);
  }
}

// A short list read where a long one was keeps the long one's room; grown
// past it, the index moves what it holds into a larger room.
TEST_F(FrameLookupTest, AListGrownPastTheRoomOfAnEarlierOne) {
  std::mt19937 rng(2);
  for (const int32_t step : {64 * 150, 64}) {
    LoadBoth(0, Every(1, 3000, 2));
    LoadBoth(1, Every(1, 400, 1));
    for (int32_t f = 400 + step; f < 400 + 64 * 150; f += step) {
      SetParameter(kFrame, f);
      PressUnseen(kAddFrame);
    }
    SetParameter(kFrame, 400 + 64 * 150);
    PressUnseen(kAddFrame);
    CheckTag(*cube, tag, rng, "grown by " + std::to_string(step), 300);
  }
}

// Storage refused anywhere while a list is read, grown or copied: what was
// read, added or copied still shows what it says, with the index or without.
// Each run on a tag of its own, whose storage is all yet to be had.
TEST_F(FrameLookupTest, StorageRefusedLeavesTheLookupRight) {
  std::mt19937 rng(3);
  const std::vector<int32_t> frames = Every(1, 3000, 2);
  struct Step {
    const char* what;
    std::function<void(bvhost::Tag* t)> prepare;  // not failed
    std::function<void(bvhost::Tag* t)> run;      // failed at each of its requests in turn
  };
  bvhost::Tag* copy = nullptr;
  bvhost::Object* copied = nullptr;
  const std::vector<Step> steps = {
      {"reading a record", [&](bvhost::Tag*) {},
       [&](bvhost::Tag* t) {
         std::vector<int32_t> r{1, static_cast<int32_t>(frames.size())};
         r.insert(r.end(), frames.begin(), frames.end());
         host->ReadRecord(*t, r);
       }},
      {"reading a record longer than a read reserves, out of order past it", [&](bvhost::Tag*) {},
       [&](bvhost::Tag* t) {
         std::vector<int32_t> r{0, 0};
         for (int32_t f = 0; f < 140000; f += 2) r.push_back(f);
         for (int32_t f : {139999, 3, 70001}) r.push_back(f);
         r[1] = static_cast<int32_t>(r.size() - 2);
         host->ReadRecord(*t, r);
       }},
      {"adding frames past the last", [&](bvhost::Tag* t) { LoadBoth(0, frames, t); },
       [&](bvhost::Tag* t) {
         // Past every block in use, so that the index needs more room.
         for (int32_t f = 6001; f < 6001 + 64 * 40; f += 64) {
           SetParameter(kFrame, f, t);
           PressUnseen(kAddFrame, t);
         }
       }},
      {"duplicating", [&](bvhost::Tag* t) { LoadBoth(1, frames, t); },
       [&](bvhost::Tag* t) {
         copied = &doc->AddObject("Copy");
         copy = host->DuplicateTag(*t, *copied).tag;
       }},
  };
  for (const Step& s : steps) {
    // The plug-in's requests of the step, counted once.
    uint64_t requests = 0;
    for (int64_t n = 0; n <= static_cast<int64_t>(requests); ++n) {
      for (bool persistent : {false, true}) {
        if (n == 0 && persistent) continue;
        bvhost::Object& op = doc->AddObject("Fresh");
        bvhost::Tag* t = NewTag(op);
        s.prepare(t);
        host->memory().Mark();
        host->memory().FailAt(n, persistent ? -1 : 1);
        s.run(t);
        host->memory().FailAt(0);
        if (n == 0) requests = host->memory().requestsSinceMark();
        const std::string what = std::string(s.what) + ", request " + std::to_string(n) + " of " +
                                 std::to_string(requests) + (persistent ? " and on" : "");
        CheckTag(op, t, rng, what);
        if (copy) CheckTag(*copied, copy, rng, what + ", the copy");
        if (HasFatalFailure()) return;
        if (copied) host->Delete(*copied);
        host->Delete(op);
        copy = nullptr;
        copied = nullptr;
      }
    }
    EXPECT_GT(requests, 1u) << s.what;
  }
}

}  // namespace
}  // namespace bvtest
