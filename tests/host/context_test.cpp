// The context every table entry takes first: it alone says which host is
// meant. One that names no live host is answered like a missing object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boundary/host.h"

namespace bvhost {
namespace {

class ContextTest : public ::testing::Test {
 protected:
  Host host_;
  BvHostTable* t_ = host_.table();
  Document& doc_ = host_.NewDocument(25);
  Object& op_ = doc_.AddObject("Cube");
};

TEST_F(ContextTest, ContextThatNamesNoLiveHostIsAnsweredAsMissing) {
  BvHost gone = nullptr;
  {
    Host dead;
    gone = dead.context();
  }
  int local = 0;
  const struct {
    const char* name;
    BvHost ctx;
  } cases[] = {
      {"null", nullptr},
      {"of a host that is gone", gone},
      {"never a handle", reinterpret_cast<BvHost>(&local)},
      {"a handle of another kind", reinterpret_cast<BvHost>(op_.handle())},
  };
  op_.data().SetInt32(7, 42);
  const BvContainer bc = t_->node_data_instance(t_->host, op_.handle());
  const uint64_t callsBefore = host_.calls().Total();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t_->mem_alloc(c.ctx, 16, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(t_->str_alloc(c.ctx, "text"), nullptr);
    EXPECT_EQ(t_->link_alloc(c.ctx), nullptr);
    EXPECT_EQ(t_->node_type(c.ctx, op_.handle()), 0);
    EXPECT_EQ(t_->bc_get_int32(c.ctx, bc, 7, -1), -1);
    const BvTime time = t_->doc_time(c.ctx, doc_.handle());
    EXPECT_EQ(time.num, 0.0);
    EXPECT_EQ(time.den, 1.0);
    EXPECT_EQ(t_->inex_index(c.ctx, nullptr, nullptr, op_.handle()), -1);
    const BvGeData off = MakeInt32(BV_VISIBILITY_OFF);
    const BvDescID editor = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
    EXPECT_EQ(t_->node_set_parameter(c.ctx, op_.handle(), &editor, &off, 0), 0);
    t_->mem_free(c.ctx, &local);
    t_->str_free(c.ctx, nullptr);
  }
  EXPECT_EQ(op_.editorVisibility(), BV_VISIBILITY_DEFAULT);
  EXPECT_EQ(host_.calls().Total(), callsBefore);
  EXPECT_EQ(host_.memory().liveBlocks(), 0u);
  EXPECT_TRUE(host_.misuses().empty());
  EXPECT_TRUE(host_.Leaks().clean());
}

TEST_F(ContextTest, EachContextActsOnItsOwnHost) {
  Host other;
  Document& otherDoc = other.NewDocument(30);
  Object& otherOp = otherDoc.AddObject("Sphere");
  BvHostTable* o = other.table();

  // The context decides, not the table it is passed through: both tables
  // hold the same entries.
  void* mine = t_->mem_alloc(t_->host, 8, __FILE__, __LINE__);
  void* theirs = t_->mem_alloc(o->host, 8, __FILE__, __LINE__);
  EXPECT_EQ(host_.memory().liveBlocks(), 1u);
  EXPECT_EQ(other.memory().liveBlocks(), 1u);
  // A block goes back to the host it came from only.
  t_->mem_free(t_->host, theirs);
  EXPECT_EQ(other.memory().liveBlocks(), 1u);
  EXPECT_EQ(host_.misuses().size(), 1u);
  o->mem_free(o->host, theirs);
  t_->mem_free(t_->host, mine);
  EXPECT_EQ(host_.memory().liveBlocks(), 0u);
  EXPECT_EQ(other.memory().liveBlocks(), 0u);

  // A node of one host is foreign to the other.
  const BvDescID editor = MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
  const BvGeData off = MakeInt32(BV_VISIBILITY_OFF);
  EXPECT_EQ(t_->node_set_parameter(t_->host, otherOp.handle(), &editor, &off, 0), 0);
  EXPECT_EQ(t_->node_document(t_->host, otherOp.handle()), nullptr);
  EXPECT_EQ(otherOp.editorVisibility(), BV_VISIBILITY_DEFAULT);
  EXPECT_EQ(host_.misuses().size(), 3u);
  EXPECT_EQ(o->node_set_parameter(o->host, otherOp.handle(), &editor, &off, 0), 1);
  EXPECT_EQ(otherOp.editorVisibility(), BV_VISIBILITY_OFF);
  EXPECT_EQ(o->node_document(o->host, otherOp.handle()), otherDoc.handle());
  EXPECT_TRUE(other.misuses().empty());

  // Each host counts the calls made with its own context.
  EXPECT_EQ(other.calls()[Entry::node_set_parameter], 1u);
  EXPECT_EQ(host_.calls()[Entry::node_set_parameter], 1u);
  EXPECT_EQ(other.calls()[Entry::mem_alloc], 1u);
  EXPECT_EQ(host_.calls()[Entry::mem_alloc], 1u);
}

}  // namespace
}  // namespace bvhost
