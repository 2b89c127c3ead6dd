// Linked objects copy the tagged object's visibility; those that leave the
// list go back to the default.
#include "fixture.h"

namespace bvtest {
namespace {

using bvhost::Entry;
using bvhost::Object;

class LinkedTest : public TagTest {
 protected:
  void SetUp() override {
    TagTest::SetUp();
    a = &doc->AddObject("A");
    b = &doc->AddObject("B");
    c = &doc->AddObject("C");
    Load(0, {10});
  }
  static std::pair<int32_t, int32_t> Modes(const Object* o) { return {o->editorVisibility(), o->renderVisibility()}; }
  void SetLinks(const std::vector<Object*>& objects) {
    bvhost::InExcludeList& list = Links();
    list.Clear();
    for (Object* o : objects) list.Append(o);
  }

  Object* a = nullptr;
  Object* b = nullptr;
  Object* c = nullptr;
};

const std::pair<int32_t, int32_t> kOffOff{kOff, kOff};
const std::pair<int32_t, int32_t> kReset{kDefault, kDefault};

TEST_F(LinkedTest, LinkedObjectsCopyEachParameter) {
  SetLinks({a, b});
  At(10);
  EXPECT_EQ(Modes(a), kOffOff);
  EXPECT_EQ(Modes(b), kOffOff);
  // Editor and render values travel separately, whatever set them.
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOn);
  cube->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, kDefault);
  doc->SetFrame(12);
  doc->Execute();
  EXPECT_EQ(Modes(a), std::make_pair(kOn, kDefault));
}

TEST_F(LinkedTest, ObjectsThatLeaveTheListAreReset) {
  struct Case {
    const char* change;
    std::vector<int> before, after;  // indices into {a, b, c}
    std::vector<int> reset;
  };
  const std::vector<Case> cases = {
      {"shrinks", {0, 1}, {0}, {1}},     {"replaced", {0, 1}, {0, 2}, {1}}, {"emptied", {0, 1}, {}, {0, 1}},
      {"reordered", {0, 1}, {1, 0}, {}}, {"grows", {0}, {0, 1, 2}, {}},
  };
  Object* objects[] = {a, b, c};
  for (const Case& k : cases) {
    SetLinks({});
    At(10);
    for (Object* o : objects) {
      o->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, kOn);
      o->data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, kOn);
    }
    std::vector<Object*> before, after;
    for (int i : k.before) before.push_back(objects[i]);
    for (int i : k.after) after.push_back(objects[i]);
    SetLinks(before);
    At(10);
    SetLinks(after);
    At(10);
    for (int i = 0; i < 3; ++i) {
      const bool listed = std::find(k.after.begin(), k.after.end(), i) != k.after.end();
      const bool reset = std::find(k.reset.begin(), k.reset.end(), i) != k.reset.end();
      const bool wasListed = std::find(k.before.begin(), k.before.end(), i) != k.before.end();
      const auto expected = listed ? kOffOff : reset ? kReset : wasListed ? kOffOff : std::make_pair(kOn, kOn);
      EXPECT_EQ(Modes(objects[i]), expected) << k.change << ": " << objects[i]->name();
    }
  }
}

TEST_F(LinkedTest, ADeletedObjectIsNeverWrittenTo) {
  SetLinks({a, b});
  At(10);
  host->Delete(*b);
  At(11);
  EXPECT_EQ(Modes(a), kOffOff);
  // Taken out of the list after its deletion: nothing to reset, nothing touched.
  SetLinks({a});
  At(12);
  host->Delete(*a);
  SetLinks({});
  At(13);
  EXPECT_TRUE(host->misuses().empty());
}

// The host hands a deleted object's handle to the next object made, as a real
// host hands out a freed address: to the tag the list then reads the same.
TEST_F(LinkedTest, ANewObjectAtADeletedOnesHandleIsResetWhenItLeaves) {
  SetLinks({a, b});
  At(10);
  const BvNode gone = b->handle();
  host->Delete(*b);
  Object& d = doc->AddObject("D");
  ASSERT_EQ(d.handle(), gone);
  Links().Set(1, &d);
  At(10);
  EXPECT_EQ(Modes(&d), kOffOff);
  SetLinks({a});
  At(10);
  EXPECT_EQ(Modes(&d), kReset);
  EXPECT_EQ(Modes(a), kOffOff);
}

TEST_F(LinkedTest, TheTaggedObjectInItsOwnList) {
  SetLinks({cube, a});
  At(10);
  EXPECT_EQ(Modes(cube), kOffOff);
  EXPECT_EQ(Modes(a), kOffOff);
  SetLinks({a});
  At(12);
  // Leaving the list resets it like any other object.
  EXPECT_EQ(Modes(cube), kReset);
}

TEST_F(LinkedTest, AnUnchangedListAsksNothingMore) {
  SetLinks({a, b});
  At(10);
  At(10);
  host->calls().Reset();
  host->memory().Mark();
  At(10);
  EXPECT_EQ(host->calls()[Entry::inex_index], 0u);
  EXPECT_EQ(host->calls()[Entry::link_set] + host->calls()[Entry::link_alloc], 0u);
  EXPECT_EQ(host->calls()[Entry::inex_object], 2u);
  // Each link says whether the object at a known address is still the one
  // it was.
  EXPECT_EQ(host->calls()[Entry::link_get], 2u);
  EXPECT_EQ(host->memory().requestsSinceMark(), 0u);
}

TEST_F(LinkedTest, AMissingListLeavesTheRememberedObjects) {
  SetLinks({a, b});
  At(10);
  tag->data().Remove(kLinked);
  At(12);
  SetLinks({a});
  At(12);
  EXPECT_EQ(Modes(b), kReset);
}

}  // namespace
}  // namespace bvtest
