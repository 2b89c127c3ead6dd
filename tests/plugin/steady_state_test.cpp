// Once nothing changes, an evaluation asks the host only what the evaluation
// needs and the allocator for nothing: the tag's container, start state,
// exactness switch and period, the time and frame rate, the linked list and
// its delay; the two writes of a frame step that writes; per linked object
// one resolution, one look through its link (the same address may hold a new
// object), the tagged object's two modes and the two writes; with a delay,
// the two writes without the reads. The same with Exact at Every
// Frame on, which standing on an unlisted frame also asks for the object's
// two visibility tracks (tracks played before it must not win). Counted
// through the host, not timed.
#include <algorithm>

#include "fixture.h"
#include "memory/host_allocations.h"

namespace bvtest {
namespace {

using Calls = std::map<std::string, uint64_t>;

// The most one evaluation may ask. linked < 0: the tag has no linked list.
// chased >= 0: the list chases with a delay, and that many of the resolved
// objects are written (the tagged object in its own list is not); nothing is
// read for them.
Calls Budget(bool frameStepWrites, int linked, int resolved, bool tracksLooked = false, int chased = -1) {
  Calls b{{"node_data_instance", 1}, {"bc_get_int32", 3}, {"doc_time", 1}, {"doc_fps", 1}, {"bc_get_custom_data", 1}};
  if (tracksLooked) b["track_find"] = 2;
  uint64_t writes = frameStepWrites ? 2 : 0;
  if (linked >= 0) {
    b["bc_get_int32"] = 4;
    b["inex_count"] = 1;
    if (linked > 0) b["inex_object"] = static_cast<uint64_t>(linked);
    if (resolved > 0) b["link_get"] = static_cast<uint64_t>(resolved);
    if (resolved > 0 && chased < 0) b["node_get_parameter"] = 2u * static_cast<uint64_t>(resolved);
    writes += 2u * static_cast<uint64_t>(chased < 0 ? resolved : chased);
  }
  if (writes > 0) b["node_set_parameter"] = writes;
  return b;
}

class SteadyStateTest : public TagTest {
 protected:
  // One evaluation of `t` alone, as the document's evaluation makes it;
  // every host call beyond the budget, and every allocator request, fails.
  void ExpectWithin(bvhost::Tag* t, const Calls& budget, const std::string& what) {
    host->calls().Reset();
    host->memory().Mark();
    t->CallExecute(*doc, *t->object());
    EXPECT_EQ(host->memory().requestsSinceMark(), 0u) << what;
    const Calls made = host->calls().NonZero();
    for (const auto& [entry, count] : made) {
      const auto allowed = budget.find(entry);
      EXPECT_LE(count, allowed == budget.end() ? 0u : allowed->second) << what << ": " << entry;
    }
    // The writes are the evaluation's result: all of them are made.
    const auto writes = budget.find("node_set_parameter");
    EXPECT_EQ(host->calls().Count("node_set_parameter"), writes == budget.end() ? 0u : writes->second) << what;
  }
};

TEST_F(SteadyStateTest, StandingOnAFrame) {
  struct Case {
    const char* what;
    int frames;  // listed: 10, 20, ... (10 * frames)
    int32_t frame;
    int linked;   // objects in the linked list; -1: no list
    int deleted;  // of those, deleted after they were copied to
    bool self;    // the tagged object is in its own list too
    bool writes;  // the frame step writes (a listed frame)
  };
  const std::vector<Case> cases = {
      {"unlisted frame", 2, 15, -1, 0, false, false},
      {"before the first frame", 2, 5, -1, 0, false, false},
      {"listed frame", 2, 20, -1, 0, false, true},
      {"listed frame of a long list", 5000, 24990, -1, 0, false, true},
      {"empty linked list", 2, 15, 0, 0, false, false},
      {"linked objects", 2, 15, 3, 0, false, false},
      {"linked objects on a listed frame", 2, 10, 3, 0, false, true},
      {"a deleted linked object", 2, 15, 3, 1, false, false},
      {"the tagged object in its own list", 2, 10, 2, 0, true, true},
  };
  int made = 0;
  for (const bool exact : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (exact ? ", exact" : "");
      bvhost::Object& op = doc->AddObject(std::string("Tagged ") + std::to_string(made++));
      bvhost::Tag* t = NewTag(op);
      if (exact) SetParameter(kExact, 1, t);
      std::vector<int32_t> frames;
      for (int i = c.frames; i > 0; --i) frames.push_back(10 * i);
      Load(0, frames, t);
      std::vector<bvhost::Object*> linked;
      if (c.linked >= 0) {
        bvhost::InExcludeList& list = Links(t);
        for (int i = 0; i < c.linked; ++i) {
          linked.push_back(c.self && i == 0 ? &op : &doc->AddObject("Linked"));
          list.Append(linked.back());
        }
      }
      doc->SetFrame(c.frame);
      // Settle: the first evaluations sort the list and remember the objects.
      t->CallExecute(*doc, op);
      t->CallExecute(*doc, op);
      for (int i = 0; i < c.deleted; ++i) host->Delete(*linked[static_cast<size_t>(i)]);
      if (c.deleted > 0) t->CallExecute(*doc, op);

      const int resolved = std::max(c.linked, 0) - c.deleted;
      ExpectWithin(t, Budget(c.writes, c.linked, resolved, exact && !c.writes), what);
    }
  }
}

TEST_F(SteadyStateTest, Playing) {
  Load(0, {20, 10, 30});
  bvhost::InExcludeList& list = Links();
  list.Append(&doc->AddObject("A"));
  list.Append(&doc->AddObject("B"));
  for (const bool exact : {false, true}) {
    if (exact) SetParameter(kExact, 1);
    // One pass to settle, then every frame of a second pass counts.
    for (int32_t f = 0; f <= 40; ++f) At(f);
    for (int32_t f = 0; f <= 40; ++f) {
      doc->SetFrame(f);
      // Exact: every new frame is written.
      const bool writes = exact || f < 10 || (f % 10 == 0 && f <= 30);
      ExpectWithin(tag, Budget(writes, 2, 2), "frame " + std::to_string(f) + (exact ? ", exact" : ""));
    }
  }
}

// A repeating list asks nothing more: the period is read, the frame folded
// into the first period, and looked up there.
TEST_F(SteadyStateTest, PlayingARepeatingList) {
  Load(0, {13, 10});
  SetParameter(BLINKVANE_REPEAT, 10);
  for (const bool exact : {false, true}) {
    if (exact) SetParameter(kExact, 1);
    for (int32_t f = 0; f <= 60; ++f) At(f);
    for (int32_t f = 0; f <= 60; ++f) {
      doc->SetFrame(f);
      const bool listed = f >= 10 && (f % 10 == 0 || f % 10 == 3);
      ExpectWithin(tag, Budget(exact || f < 10 || listed, -1, 0),
                   "frame " + std::to_string(f) + (exact ? ", exact" : ""));
    }
  }
}

// The document's own evaluation allocates nothing per frame either, however
// many tags it runs: neither the host (its order of tags is kept from frame
// to frame) nor the plug-in through the host's allocator.
TEST_F(SteadyStateTest, PlayingADocumentAllocatesNothing) {
  for (const int objects : {1, 100, 10000}) {
    SCOPED_TRACE(std::to_string(objects) + " tagged objects");
    bvhost::Document& d = host->NewDocument(25);
    for (int i = 0; i < objects; ++i) {
      bvhost::Object& op = d.AddObject("Object " + std::to_string(i));
      Load(i % 2, {10, 20 + i % 7}, NewTag(op));
    }
    d.SetFrame(0);
    d.Execute();  // the first frame takes the order's room
    const uint64_t hostBefore = bvhost::HostAllocations::requests();
    host->memory().Mark();
    int executed = 0;
    {
      bvhost::WatchHostAllocations watch;
      for (int32_t f = 1; f <= 30; ++f) {
        d.SetFrame(f);
        executed += d.Execute();
      }
    }
    EXPECT_EQ(executed, 30 * objects);
    EXPECT_EQ(bvhost::HostAllocations::requests(), hostBefore);
    EXPECT_EQ(host->memory().requestsSinceMark(), 0u);
    host->CloseDocument(d);
  }
}

// Followers chasing with a delay ask for nothing more than their writes,
// playing or standing, exact or not, with an entry deleted, and the tagged
// object in its own list left to its own step.
TEST_F(SteadyStateTest, PlayingAChase) {
  Load(0, {20, 10, 30});
  SetParameter(BLINKVANE_LINK_DELAY, 3);
  bvhost::InExcludeList& list = Links();
  list.Append(&doc->AddObject("A"));
  list.Append(cube);
  bvhost::Object& gone = doc->AddObject("B");
  list.Append(&gone);
  list.Append(&doc->AddObject("C"));
  for (int32_t f = 0; f <= 40; ++f) At(f);
  host->Delete(gone);
  for (const bool exact : {false, true}) {
    if (exact) SetParameter(kExact, 1);
    for (int32_t f = 0; f <= 40; ++f) At(f);
    for (int32_t f = 0; f <= 40; ++f) {
      doc->SetFrame(f);
      const bool writes = exact || f < 10 || (f % 10 == 0 && f <= 30);
      ExpectWithin(tag, Budget(writes, 4, 3, false, 2), "frame " + std::to_string(f) + (exact ? ", exact" : ""));
    }
  }
}

}  // namespace
}  // namespace bvtest
