#include <gtest/gtest.h>

#include <set>

#include "boundary/host.h"

namespace bvhost {
namespace {

TEST(HandlesTest, FreedHandlesComeBackLastFreedFirst) {
  Host host;
  Document& doc = host.NewDocument(25);
  Object* x = &doc.AddObject("X");
  Object* y = &doc.AddObject("Y");
  const BvNode hx = x->handle(), hy = y->handle();
  const uint64_t idx = x->handleId();
  host.Delete(*x);
  host.Delete(*y);
  Object& p = doc.AddObject("P");
  Object& q = doc.AddObject("Q");
  EXPECT_EQ(p.handle(), hy);
  EXPECT_EQ(q.handle(), hx);
  // The host's own ids never repeat.
  EXPECT_NE(q.handleId(), idx);
  // A handle is an address: the old one now names the new object.
  EXPECT_EQ(host.table()->node_data_instance(host.context(), hx), q.data().handle<BvContainer>());
  EXPECT_TRUE(host.misuses().empty());
}

TEST(HandlesTest, FreshHandlesNeverComeBack) {
  Host host;
  Document& doc = host.NewDocument(25);
  const FreshHandles fresh;
  std::set<BvNode> seen;
  for (int i = 0; i < 100; ++i) {
    Object& op = doc.AddObject("X");
    EXPECT_TRUE(seen.insert(op.handle()).second);
    host.Delete(op);
  }
  // A stale handle stays stale: it names nothing, and using it is a misuse.
  doc.AddObject("Last");
  EXPECT_EQ(host.table()->node_type(host.context(), *seen.begin()), 0);
  EXPECT_EQ(host.misuses().size(), 1u);
}

}  // namespace
}  // namespace bvhost
