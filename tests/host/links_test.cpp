#include <gtest/gtest.h>

#include "fake_tag.h"
#include "boundary/host.h"

namespace bvhost {
namespace {

using testing::FakeTag;

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeTag::Register(host_));
    list_ = &op_.data().SetInExclude(1020);
    list_->Append(&a_);
    list_->Append(&b_);
    link_ = t_->link_alloc(t_->host);
    t_->link_set(t_->host, link_, b_.handle());
  }
  // Runs before the members are destroyed, so the table and its host still exist when the link is
  // freed.
  void TearDown() override { t_->link_free(t_->host, link_); }

  BvInExclude List() const { return list_->handle<BvInExclude>(); }

  Host host_;
  // The initialisers of t_, doc_, op_, a_ and b_ use members declared above them, so the
  // declaration order must stay.
  BvHostTable* t_ = host_.table();
  Document& doc_ = host_.NewDocument(25);
  Object& op_ = doc_.AddObject("Tagged");
  Object& a_ = doc_.AddObject("A");
  Object& b_ = doc_.AddObject("B");
  InExcludeList* list_ = nullptr;
  BvLink link_ = nullptr;
};

TEST_F(LinksTest, DeletedObjectResolvesToNull) {
  const BvNode doc = doc_.handle();
  const BvNode b = b_.handle();
  Tag* tag = host_.CreateTag(b_, FakeTag::kId);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(t_->link_get(t_->host, link_, doc), b);
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b), 1);

  host_.Delete(b_);
  EXPECT_EQ(FakeTag::frees(), 1);  // its tag's data went with it
  EXPECT_EQ(t_->link_get(t_->host, link_, doc), nullptr);
  // Deletion leaves the entry in place: the count stays 2, index 1 yields null and a_ keeps index
  // 0.
  EXPECT_EQ(t_->inex_count(t_->host, List()), 2);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 1), nullptr);
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b), -1);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 0), a_.handle());
  // The gone object's handle is stale everywhere else too.
  EXPECT_EQ(t_->node_data_instance(t_->host, b), nullptr);
  EXPECT_EQ(t_->node_type(t_->host, b), 0);
  EXPECT_FALSE(host_.misuses().empty());
}

// The plug-in may take an entry out, a deleted object's one too; an index
// outside the list, or a list that is gone, takes nothing out.
TEST_F(LinksTest, AnEntryTakenOut) {
  const BvNode doc = doc_.handle();
  host_.Delete(a_);
  EXPECT_EQ(t_->inex_delete(t_->host, List(), 2), 0);
  EXPECT_EQ(t_->inex_delete(t_->host, List(), -1), 0);
  EXPECT_EQ(t_->inex_delete(t_->host, List(), 0), 1);
  EXPECT_EQ(t_->inex_count(t_->host, List()), 1);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 0), b_.handle());
  EXPECT_EQ(t_->inex_delete(t_->host, List(), 0), 1);
  EXPECT_EQ(t_->inex_count(t_->host, List()), 0);
  EXPECT_EQ(t_->inex_delete(t_->host, List(), 0), 0);
  EXPECT_TRUE(host_.misuses().empty());
  BvInExclude stale = nullptr;
  {
    InExcludeList gone;
    stale = gone.handle<BvInExclude>();
  }
  EXPECT_EQ(t_->inex_delete(t_->host, stale, 0), 0);
  EXPECT_FALSE(host_.misuses().empty());
}

TEST_F(LinksTest, ANewObjectAtADeletedOnesHandleIsNotTheDeletedOne) {
  const BvNode doc = doc_.handle();
  const BvNode b = b_.handle();
  host_.Delete(b_);
  Object& c = doc_.AddObject("C");
  // Fatal, because the checks below prove nothing about identity unless the old handle value is in
  // use again.
  ASSERT_EQ(c.handle(), b);  // the handle came back, as an address does
  EXPECT_EQ(t_->link_get(t_->host, link_, doc), nullptr);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 1), nullptr);
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b), -1);
  // Set to the new object, they find it.
  t_->link_set(t_->host, link_, b);
  list_->Set(1, &c);
  EXPECT_EQ(t_->link_get(t_->host, link_, doc), b);
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b), 1);
  EXPECT_TRUE(host_.misuses().empty());
}

TEST_F(LinksTest, ResolvesOnlyInItsDocument) {
  Document& other = host_.NewDocument(25);
  const BvNode b = b_.handle();
  EXPECT_EQ(t_->link_get(t_->host, link_, other.handle()), nullptr);
  EXPECT_EQ(t_->inex_object(t_->host, List(), other.handle(), 1), nullptr);
  EXPECT_EQ(t_->inex_index(t_->host, List(), other.handle(), b), -1);
  // A null document lifts the restriction, so the link resolves wherever its object is.
  EXPECT_EQ(t_->link_get(t_->host, link_, nullptr), b);

  // A removed object is in no document, but still exists.
  host_.Remove(b_);
  EXPECT_EQ(t_->node_document(t_->host, b), nullptr);
  EXPECT_EQ(t_->link_get(t_->host, link_, doc_.handle()), nullptr);
  EXPECT_EQ(t_->link_get(t_->host, link_, nullptr), b);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc_.handle(), 1), nullptr);
  EXPECT_TRUE(host_.misuses().empty());
}

TEST_F(LinksTest, ListEditsAndOutOfRange) {
  const BvNode doc = doc_.handle();
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, -1), nullptr);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 2), nullptr);
  // The list goes from [a, b] to [b, a], then to [a] after Remove(0). Insert(5) on that single
  // entry puts b_ at index 1.
  list_->Move(1, 0);
  EXPECT_EQ(t_->inex_object(t_->host, List(), doc, 0), b_.handle());
  list_->Remove(0);
  EXPECT_EQ(t_->inex_count(t_->host, List()), 1);
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b_.handle()), -1);
  list_->Insert(5, &b_);  // clamped to the end
  EXPECT_EQ(t_->inex_index(t_->host, List(), doc, b_.handle()), 1);
  // The container hands out the list as custom data of its type only.
  const BvContainer bc = t_->node_data_instance(t_->host, op_.handle());
  EXPECT_EQ(t_->bc_get_custom_data(t_->host, bc, 1020, BV_CUSTOMDATATYPE_INEXCLUDE_LIST), List());
  EXPECT_EQ(t_->bc_get_custom_data(t_->host, bc, 1020, BV_CUSTOMDATATYPE_INEXCLUDE_LIST + 1), nullptr);
  EXPECT_EQ(t_->bc_get_custom_data(t_->host, bc, 1021, BV_CUSTOMDATATYPE_INEXCLUDE_LIST), nullptr);
}

TEST_F(LinksTest, StaleAndForeignHandlesAreRefused) {
  BvLink freed = t_->link_alloc(t_->host);
  t_->link_free(t_->host, freed);
  EXPECT_EQ(t_->link_get(t_->host, freed, nullptr), nullptr);
  t_->link_set(t_->host, freed, b_.handle());
  t_->link_free(t_->host, freed);
  // One record for each use of the freed link: the get, the set and the second free.
  EXPECT_EQ(host_.misuses().size(), 3u);

  // A handle of another kind is no node.
  EXPECT_EQ(t_->node_type(t_->host, reinterpret_cast<BvNode>(link_)), 0);
  EXPECT_EQ(t_->link_get(t_->host, reinterpret_cast<BvLink>(b_.handle()), nullptr), nullptr);
  // Nor is something that was never a handle.
  int local = 0;
  EXPECT_EQ(t_->node_document(t_->host, reinterpret_cast<BvNode>(&local)), nullptr);
  EXPECT_EQ(host_.misuses().size(), 6u);
  // The second free of the stale link must not have lowered the count for link_, which is still
  // allocated.
  EXPECT_EQ(host_.liveObjects().links, 1u);  // the fixture's own
}

}  // namespace
}  // namespace bvhost
