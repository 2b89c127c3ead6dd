/*
 * Pins down how animated integer parameters play back: keys are ordered by time as exact
 * fractions, and the last key at or before a frame holds its value until the next. The fixture
 * fills a curve from a list of keys, inserts the track into one shared object and hands it back to
 * be asked by frame or by time. Key comparison is checked against fixed rows and the host's own
 * comparison, playback against a linear search. Two further tests go through the host's function
 * table, where tracks, curves and keys are bare handles and a stale handle or a refused request
 * yields null or 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "memory/host_allocations.h"
#include "base/doc_time.h"
#include "boundary/host.h"

namespace bvhost {
namespace {

// A key before it is added. In a list of these the position counts too: it is the order of adding,
// which decides between keys of equal time.
struct KeySpec {
  BvTime time;
  int32_t value;
};

class TrackTest : public ::testing::Test {
 protected:
  // Adds the keys in the order given, without sorting, so that the curve has to put them in order
  // itself. Each value is set right after its key is added, since a later AddKey may end the
  // earlier key's validity.
  Track& TrackWith(const std::vector<KeySpec>& keys) {
    Track& track = host_.AllocTrack(MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_DTYPE_LONG, 0));
    Curve& curve = track.CreateCurve();
    for (const KeySpec& k : keys) curve.AddKey(k.time)->SetValue(MakeInt32(k.value));
    host_.InsertTrackSorted(op_, track);
    return track;
  }

  // Members are initialised in the order declared: the document comes from the host and the object
  // from the document, so these three lines must keep their order.
  Host host_;
  Document& doc_ = host_.NewDocument(25);
  Object& op_ = doc_.AddObject("Cube");
};

TEST_F(TrackTest, ValueAtFrame) {
  struct Case {
    std::string name;
    std::vector<KeySpec> keys;
    int32_t frame;
    int32_t fps;
    // Empty means that the track has no value at all, as with a curve without keys; that differs
    // from a value of 0.
    std::optional<int32_t> expected;
  };
  // Values are held, not blended: frame 19 at 25 fps is 0.76 s, between the keys at 0.4 s and 0.8
  // s, and still plays the 1 of the first. Times compare as fractions: 12/24 equals 1/2, so the
  // key added second wins, and 8/25 = 0.32 lies before 1/3.
  const std::vector<Case> cases = {
      {"no keys", {}, 5, 25, std::nullopt},
      {"before the first key", {{{10, 25}, 1}, {{20, 25}, 0}}, -3, 25, 1},
      {"on a key", {{{0, 1}, 0}, {{10, 25}, 1}, {{20, 25}, 0}}, 10, 25, 1},
      {"between keys", {{{0, 1}, 0}, {{10, 25}, 1}, {{20, 25}, 0}}, 19, 25, 1},
      {"after the last key", {{{0, 1}, 0}, {{10, 25}, 1}, {{20, 25}, 0}}, 99, 25, 0},
      {"keys added out of order", {{{20, 25}, 0}, {{0, 1}, 0}, {{10, 25}, 1}}, 15, 25, 1},
      {"later key wins at equal time", {{{0, 1}, 1}, {{0, 25}, 0}}, 0, 25, 0},
      {"equal time in other terms", {{{12, 24}, 1}, {{1, 2}, 0}}, 12, 24, 0},
      {"1/3 s lies after frame 8 at 25 fps", {{{0, 1}, 0}, {{1, 3}, 1}}, 8, 25, 0},
      {"7/30 s is frame 7 at 30 fps", {{{0, 1}, 0}, {{7, 30}, 1}}, 7, 30, 1},
      {"negative frames", {{{-5, 25}, 1}, {{0, 1}, 0}}, -2, 25, 1},
      {"negative denominator", {{{0, 1}, 0}, {{-10, -25}, 1}}, 10, 25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track& track = TrackWith(c.keys);
    EXPECT_EQ(track.Int32AtFrame(c.frame, c.fps), c.expected);
    // Takes the row's track away before the next row inserts another for the same parameter. The
    // reference must not be used after this.
    host_.Delete(track);
  }
}

// Keys are ordered by their times exactly, also where the two quotients
// round to the same double (or overflow, or underflow).
TEST(KeyTimeTest, OrdersTimesExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double third = 1.0 / 3.0;  // just below 1/3
  struct Case {
    const char* what;
    BvTime a, b;
    // The sign of a against b, as exactly -1, 0 or 1; the loop below also expects its negation
    // with the two swapped.
    int expected;
  };
  // Dividing would fail several rows: 1e300/1e-300 and 1e300/2e-300 both become infinity, yet the
  // first is twice the second. The 53-bit rows differ only in the last denominator: 2/(2^54 - 2)
  // equals 1/(2^53 - 1), while 2/2^54 is just below it.
  const std::vector<Case> cases = {
      {"equal in other terms", {1, 3}, {2, 6}, 0},
      {"whole frames", {10, 25}, {11, 25}, -1},
      {"one third beside its double", {1, 3}, {third, 1}, 1},
      {"negative one third beside its double", {-1, 3}, {-third, 1}, -1},
      {"a negative denominator", {-1, -3}, {1, 3}, 0},
      {"quotients overflowing", {1e300, 1e-300}, {1e300, 2e-300}, 1},
      {"quotients underflowing", {1e-300, 1e300}, {2e-300, 1e300}, -1},
      {"the least subnormal above 0", {5e-324, 1}, {0, 1}, 1},
      {"53-bit denominators, equal", {1, 9007199254740991.0}, {2, 18014398509481982.0}, 0},
      {"53-bit denominators, apart", {1, 9007199254740991.0}, {2, 18014398509481984.0}, 1},
      {"no time counts as 0", {nan, 1}, {0, 1}, 0},
      {"a zero denominator counts as 0", {1, 0}, {0, 5}, 0},
      {"an infinite numerator counts as 0", {inf, 1}, {-1, 25}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKeyTime(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(CompareKeyTime(c.b, c.a), -c.expected) << c.what << ", turned round";
  }
  // Where the host's own comparison is exact (whole numbers), both agree.
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // The cast to a signed type comes before the subtraction; in the generator's unsigned type, 0
    // - 1000 would wrap to a huge number. Numerators run from -1000 to 1000 and denominators from
    // 1 to 60, so two different fractions are at least 1/3540 apart, far more than a double's
    // rounding here.
    const BvTime a{static_cast<double>(static_cast<int32_t>(rng() % 2001) - 1000), static_cast<double>(1 + rng() % 60)};
    const BvTime b{static_cast<double>(static_cast<int32_t>(rng() % 2001) - 1000), static_cast<double>(1 + rng() % 60)};
    ASSERT_EQ(CompareKeyTime(a, b), CompareTime(a, b)) << a.num << "/" << a.den << " : " << b.num << "/" << b.den;
  }
}

TEST_F(TrackTest, KeysOfOneQuotientPlayInTheirExactOrder) {
  const double third = 1.0 / 3.0;
  // 1/3 and the double beside it divide to the same quotient. Compared that way they would count
  // as equal, and the one added later, with value 1, would also play at 1/3, where 2 is expected.
  Track& track = TrackWith({{{1, 3}, 2}, {{third, 1}, 1}, {{0, 1}, 0}});
  EXPECT_EQ(Int32Of(*track.ValueAt({third, 1})), 1);
  EXPECT_EQ(Int32Of(*track.ValueAt({1, 3})), 2);
  EXPECT_EQ(Int32Of(*track.ValueAt({2, 6})), 2);
  EXPECT_EQ(Int32Of(*track.ValueAt({0.33, 1})), 0);
  std::vector<int32_t> order;
  // The keys were added latest first, so 0, 1, 2 shows that the curve stores them by time.
  for (size_t i = 0; i < track.curve()->keyCount(); ++i) order.push_back(Int32Of(track.curve()->keyAt(i).value));
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
}

// The playback searches the keys; what it finds must be what a walk through
// every key finds: the last key at or before the time, the latest added among
// keys of equal time, and the first key before them all.
TEST_F(TrackTest, PlaybackFindsWhatAWalkThroughTheKeysFinds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<KeySpec> keys;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      // Frames run from -5 to 24, and up to 40 keys share these 30 places, so repeats are common.
      const int32_t frame = static_cast<int32_t>(rng() % 30) - 5;  // repeats, negatives
      const double den = rng() % 3 == 0 ? 50.0 : 25.0;             // equal times in other terms
      // The value is the key's place in the list, so a wrong answer tells which key was played,
      // even among equal times. With the denominator 50 the frame is doubled: frame 7 becomes
      // 14/50, the same time as 7/25.
      keys.push_back({{den == 50.0 ? 2.0 * frame : frame, den}, i});
    }
    Track& track = TrackWith(keys);
    // Goes past both ends of the key range, to reach the times before the first key and after the
    // last.
    for (int32_t f = -8; f <= 28; ++f) {
      const BvTime t = TimeOfFrame(f, 25);
      // Keys in the order added; the last of them not after t wins.
      std::optional<int32_t> expected;
      BvTime best{};
      for (const KeySpec& k : keys) {
        if (CompareTime(k.time, t) > 0) continue;
        // Equality counts here, so of keys at the same time the one added last wins. `best` is
        // read only once `expected` is set.
        if (!expected || CompareTime(k.time, best) >= 0) {
          expected = k.value;
          best = k.time;
        }
      }
      // Nothing lies at or before t, so the earliest key plays. The strict comparison keeps the
      // first added among equal earliest keys, the opposite of the choice above.
      if (!expected) {
        BvTime earliest = keys.front().time;
        expected = keys.front().value;
        for (const KeySpec& k : keys)
          if (CompareTime(k.time, earliest) < 0) {
            earliest = k.time;
            expected = k.value;
          }
      }
      EXPECT_EQ(track.Int32AtFrame(f, 25), expected) << "round " << round << ", frame " << f;
    }
    host_.Delete(track);
  }
}

TEST_F(TrackTest, PlayingTheAnimationAllocatesNothing) {
  std::vector<KeySpec> keys;
  // Keys at 0, 3, 6 up to 999, with 1 on odd frames and 0 on even ones, so the value changes at
  // every key.
  for (int32_t f = 0; f < 1000; f += 3) keys.push_back({{static_cast<double>(f), 25}, f % 2});
  TrackWith(keys);
  Track& render = host_.AllocTrack(MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_DTYPE_LONG, 0));
  render.CreateCurve().AddKey(BvTime{0, 1})->SetValue(MakeInt32(0));
  host_.InsertTrackSorted(op_, render);
  doc_.AddObject("Plain");

  doc_.SetFrame(0);
  doc_.PlayTracks();  // the parameters exist from here on
  // The host's own requests, counted while they are watched.
  const uint64_t before = HostAllocations::requests();
  {
    WatchHostAllocations watch;
    for (int32_t f = 0; f < 1000; ++f) {
      doc_.SetFrame(f);
      doc_.PlayTracks();
    }
  }
  EXPECT_EQ(HostAllocations::requests(), before);
  // Also proves that playback really ran: a PlayTracks that did nothing would pass the allocation
  // check as well.
  EXPECT_EQ(op_.editorVisibility(), 1);  // the key at frame 999
  EXPECT_EQ(op_.renderVisibility(), 0);
}

TEST_F(TrackTest, TableManagesTracksOfAnObject) {
  BvHostTable* t = host_.table();
  const BvNode op = op_.handle();
  const BvDescID render = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_DTYPE_LONG, 0);
  const BvDescID editor = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_DTYPE_LONG, 0);

  // The render track is allocated and inserted first, yet expected second below, so the order can
  // only come from the sorted insertion.
  BvNode second = t->track_alloc(t->host, op, &render);
  BvNode first = t->track_alloc(t->host, op, &editor);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(t->track_find(t->host, op, &render), nullptr);  // not part of the object yet
  EXPECT_EQ(host_.liveObjects().detachedNodes, 2u);
  t->track_insert_sorted(t->host, op, second);
  t->track_insert_sorted(t->host, op, first);
  ASSERT_EQ(op_.tracks().size(), 2u);
  EXPECT_EQ(op_.tracks()[0]->parameter(), BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
  EXPECT_EQ(op_.tracks()[1]->parameter(), BV_ID_BASEOBJECT_VISIBILITY_RENDER);

  const BvDescID lookup = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_RENDER);  // found by id alone
  EXPECT_EQ(t->track_find(t->host, op, &lookup), second);

  BvCurve curve = t->track_curve(t->host, second, BV_CCURVE_CURVE, 1);
  ASSERT_NE(curve, nullptr);
  // With a last argument of 1 a missing curve is created; with 0 the call finds the one just made.
  EXPECT_EQ(t->track_curve(t->host, second, BV_CCURVE_CURVE, 0), curve);
  int32_t index = -1;
  const BvGeData on = MakeInt32(0), off = MakeInt32(1);
  BvKey late = nullptr, early = nullptr;
  {
    // A key's handle is good until the next key is added to its curve.
    bvhost::FreshHandles fresh;
    late = t->curve_add_key(t->host, curve, BvTime{20, 25}, &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(t->key_set_data(t->host, late, curve, &off), 1);
    // Time 0 goes before the key at 20/25, so the new key takes index 0 as well and moves the
    // other up.
    early = t->curve_add_key(t->host, curve, BvTime{0, 1}, &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(t->key_set_data(t->host, early, curve, &on), 1);
    // Adding the second key made this handle stale, so the write is refused. The check at frame 20
    // below confirms that the later key kept its 1.
    EXPECT_EQ(t->key_set_data(t->host, late, curve, &on), 0);
  }
  EXPECT_EQ(op_.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER)->Int32AtFrame(19, 25), 0);
  EXPECT_EQ(op_.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER)->Int32AtFrame(20, 25), 1);

  // Removed, then freed: gone, and its handles with it.
  t->node_remove(t->host, second);
  // Removing only detaches: the object no longer finds the track, but it still exists and counts
  // as detached until it is freed.
  EXPECT_EQ(t->track_find(t->host, op, &render), nullptr);
  EXPECT_EQ(host_.liveObjects().detachedNodes, 1u);
  t->track_free(t->host, second);
  EXPECT_EQ(host_.liveObjects().detachedNodes, 0u);
  // Freeing the track ends its curve and keys too; using their handles fails and is recorded as
  // misuse instead of reaching freed memory.
  EXPECT_EQ(t->key_set_data(t->host, early, curve, &on), 0);
  EXPECT_EQ(t->track_curve(t->host, second, BV_CCURVE_CURVE, 1), nullptr);
  EXPECT_FALSE(host_.misuses().empty());
  EXPECT_EQ(op_.tracks().size(), 1u);
}

TEST_F(TrackTest, RefusalSwitches) {
  BvHostTable* t = host_.table();
  const BvDescID id = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_DTYPE_LONG, 0);

  host_.faults().refuseTrackAlloc = true;
  EXPECT_EQ(t->track_alloc(t->host, op_.handle(), &id), nullptr);
  host_.faults().refuseTrackAlloc = false;

  BvNode track = t->track_alloc(t->host, op_.handle(), &id);
  host_.faults().refuseCurve = true;
  // Creation is asked for, so null comes from the switch. The same call succeeds once it is off,
  // which shows that a refusal leaves the track usable.
  EXPECT_EQ(t->track_curve(t->host, track, BV_CCURVE_CURVE, 1), nullptr);
  host_.faults().refuseCurve = false;

  BvCurve curve = t->track_curve(t->host, track, BV_CCURVE_CURVE, 1);
  host_.faults().refuseKeys = true;
  // The index is optional: null is passed here and in the successful call below.
  EXPECT_EQ(t->curve_add_key(t->host, curve, BvTime{0, 1}, nullptr), nullptr);
  host_.faults().refuseKeys = false;
  EXPECT_NE(t->curve_add_key(t->host, curve, BvTime{0, 1}, nullptr), nullptr);
  // The track was never inserted, so it is freed without being removed first.
  t->track_free(t->host, track);
  // A refused request is an ordinary failure and, unlike a stale handle, is not recorded as
  // misuse.
  EXPECT_TRUE(host_.misuses().empty());
}

}  // namespace
}  // namespace bvhost
