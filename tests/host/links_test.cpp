#include <gtest/gtest.h>

#include "fake_tag.h"
#include "host.h"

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
    link_ = t_->link_alloc();
    t_->link_set(link_, b_.handle());
  }
  void TearDown() override { t_->link_free(link_); }

  BvInExclude List() const { return list_->handle<BvInExclude>(); }

  Host host_;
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
  EXPECT_EQ(t_->link_get(link_, doc), b);
  EXPECT_EQ(t_->inex_index(List(), doc, b), 1);

  host_.Delete(b_);
  EXPECT_EQ(FakeTag::frees(), 1);  // its tag's data went with it
  EXPECT_EQ(t_->link_get(link_, doc), nullptr);
  EXPECT_EQ(t_->inex_count(List()), 2);
  EXPECT_EQ(t_->inex_object(List(), doc, 1), nullptr);
  EXPECT_EQ(t_->inex_index(List(), doc, b), -1);
  EXPECT_EQ(t_->inex_object(List(), doc, 0), a_.handle());
  // The gone object's handle is stale everywhere else too.
  EXPECT_EQ(t_->node_data_instance(b), nullptr);
  EXPECT_EQ(t_->node_type(b), 0);
  EXPECT_FALSE(host_.misuses().empty());
}

TEST_F(LinksTest, ResolvesOnlyInItsDocument) {
  Document& other = host_.NewDocument(25);
  const BvNode b = b_.handle();
  EXPECT_EQ(t_->link_get(link_, other.handle()), nullptr);
  EXPECT_EQ(t_->inex_object(List(), other.handle(), 1), nullptr);
  EXPECT_EQ(t_->inex_index(List(), other.handle(), b), -1);
  EXPECT_EQ(t_->link_get(link_, nullptr), b);

  // A removed object is in no document, but still exists.
  host_.Remove(b_);
  EXPECT_EQ(t_->node_document(b), nullptr);
  EXPECT_EQ(t_->link_get(link_, doc_.handle()), nullptr);
  EXPECT_EQ(t_->link_get(link_, nullptr), b);
  EXPECT_EQ(t_->inex_object(List(), doc_.handle(), 1), nullptr);
  EXPECT_TRUE(host_.misuses().empty());
}

TEST_F(LinksTest, ListEditsAndOutOfRange) {
  const BvNode doc = doc_.handle();
  EXPECT_EQ(t_->inex_object(List(), doc, -1), nullptr);
  EXPECT_EQ(t_->inex_object(List(), doc, 2), nullptr);
  list_->Move(1, 0);
  EXPECT_EQ(t_->inex_object(List(), doc, 0), b_.handle());
  list_->Remove(0);
  EXPECT_EQ(t_->inex_count(List()), 1);
  EXPECT_EQ(t_->inex_index(List(), doc, b_.handle()), -1);
  list_->Insert(5, &b_);  // clamped to the end
  EXPECT_EQ(t_->inex_index(List(), doc, b_.handle()), 1);
  // The container hands out the list as custom data of its type only.
  const BvContainer bc = t_->node_data_instance(op_.handle());
  EXPECT_EQ(t_->bc_get_custom_data(bc, 1020, 1009290), List());
  EXPECT_EQ(t_->bc_get_custom_data(bc, 1020, 1009291), nullptr);
  EXPECT_EQ(t_->bc_get_custom_data(bc, 1021, 1009290), nullptr);
}

TEST_F(LinksTest, StaleAndForeignHandlesAreRefused) {
  BvLink freed = t_->link_alloc();
  t_->link_free(freed);
  EXPECT_EQ(t_->link_get(freed, nullptr), nullptr);
  t_->link_set(freed, b_.handle());
  t_->link_free(freed);
  EXPECT_EQ(host_.misuses().size(), 3u);

  // A handle of another kind is no node.
  EXPECT_EQ(t_->node_type(reinterpret_cast<BvNode>(link_)), 0);
  EXPECT_EQ(t_->link_get(reinterpret_cast<BvLink>(b_.handle()), nullptr), nullptr);
  // Nor is something that was never a handle.
  int local = 0;
  EXPECT_EQ(t_->node_document(reinterpret_cast<BvNode>(&local)), nullptr);
  EXPECT_EQ(host_.misuses().size(), 6u);
  EXPECT_EQ(host_.liveObjects().links, 1u);  // the fixture's own
}

}  // namespace
}  // namespace bvhost
