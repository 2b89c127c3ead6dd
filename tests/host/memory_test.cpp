/*
 * Checks the allocation functions of the host's table: injected failures, reallocation, a byte
 * budget, zeroed blocks and leak reports. Each test gets a fresh Host, whose memory() counts live
 * blocks, live bytes and failed requests and whose misuses() records pointers it refuses. FailAt
 * and Mark count from the moment they are called, so their place among the allocations decides
 * what is measured.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary/host.h"
#include "memory/host_allocations.h"

namespace bvhost {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  Host host_;
  BvHostTable* t_ = host_.table();
};

TEST_F(MemoryTest, FailAtMakesExactlyThatRequestFail) {
  host_.memory().FailAt(3);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(t_->mem_alloc(t_->host, 16, __FILE__, __LINE__));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(blocks[i] == nullptr, i == 2) << "request " << i + 1;
  EXPECT_EQ(host_.memory().failedRequests(), 1u);
  EXPECT_EQ(host_.memory().liveBlocks(), 4u);
  // One of these pointers is null. Freeing it must pass silently, as the empty misuse list at the
  // end confirms.
  for (void* b : blocks) t_->mem_free(t_->host, b);

  // A run of failures, then every request from one on.
  host_.memory().FailAt(1, 2);
  EXPECT_EQ(t_->mem_alloc_clear(t_->host, 8, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(t_->mem_alloc(t_->host, 8, __FILE__, __LINE__), nullptr);
  void* ok = t_->mem_alloc(t_->host, 8, __FILE__, __LINE__);
  EXPECT_NE(ok, nullptr);
  // A count of -1 has no end: the next request succeeds and all ten after it fail.
  host_.memory().FailAt(2, -1);
  void* last = t_->mem_alloc(t_->host, 8, __FILE__, __LINE__);
  EXPECT_NE(last, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t_->mem_alloc(t_->host, 8, __FILE__, __LINE__), nullptr);
  host_.memory().FailAt(0);
  t_->mem_free(t_->host, ok);
  t_->mem_free(t_->host, last);
  EXPECT_EQ(host_.memory().liveBlocks(), 0u);
  EXPECT_TRUE(host_.misuses().empty());
}

TEST_F(MemoryTest, FailedReallocKeepsTheBlock) {
  auto* block = static_cast<char*>(t_->mem_alloc(t_->host, 4, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  // Four bytes hold the text and its terminator, so the block is exactly full.
  std::memcpy(block, "abc", 4);
  host_.memory().FailAt(1);
  EXPECT_EQ(t_->mem_realloc(t_->host, block, 4096, __FILE__, __LINE__), nullptr);
  EXPECT_STREQ(block, "abc");
  EXPECT_EQ(host_.memory().liveBytes(), 4);
  // FailAt(1) was used up by the refused call, so the same request now succeeds.
  auto* grown = static_cast<char*>(t_->mem_realloc(t_->host, block, 4096, __FILE__, __LINE__));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "abc");
  EXPECT_EQ(host_.memory().liveBytes(), 4096);
  t_->mem_free(t_->host, grown);
}

// The plug-in's requests count towards the budget of the thread that makes
// them, as the host's own do: a load's budget holds both.
TEST_F(MemoryTest, ThePlugInsBlocksCountTowardsABudget) {
  AllocationBudget budget(64 * 1024);
  void* a = t_->mem_alloc(t_->host, 40 * 1024, __FILE__, __LINE__);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(t_->mem_alloc_clear(t_->host, 40 * 1024, __FILE__, __LINE__), nullptr);
  EXPECT_TRUE(budget.exceeded());
  // A refused realloc leaves the 40 KiB block valid and charged. Growing it to 60 KiB then fits
  // the 64 KiB budget, which shows that old and new size are not charged together as 100 KiB.
  EXPECT_EQ(t_->mem_realloc(t_->host, a, 80 * 1024, __FILE__, __LINE__), nullptr);
  void* b = t_->mem_realloc(t_->host, a, 60 * 1024, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  t_->mem_free(t_->host, b);
  void* c = t_->mem_alloc(t_->host, 60 * 1024, __FILE__, __LINE__);
  EXPECT_NE(c, nullptr) << "a freed block gives its room back";
  t_->mem_free(t_->host, c);
  EXPECT_GE(budget.peak(), 60 * 1024);
  EXPECT_EQ(host_.memory().failedRequests(), 0u) << "a budget's refusal is no injected failure";
}

TEST_F(MemoryTest, ClearedAllocationIsZero) {
  // Dirty a block first so a recycled one would show.
  auto* dirty = static_cast<unsigned char*>(t_->mem_alloc(t_->host, 256, __FILE__, __LINE__));
  std::memset(dirty, 0xAB, 256);
  t_->mem_free(t_->host, dirty);
  auto* block = static_cast<unsigned char*>(t_->mem_alloc_clear(t_->host, 256, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
  t_->mem_free(t_->host, block);
}

TEST_F(MemoryTest, LeaksShowWithTheirSource) {
  host_.memory().Mark();
  void* kept = t_->mem_alloc(t_->host, 10, "leaky.cpp", 42);
  BvString s = t_->str_alloc(t_->host, "left behind");
  // The string does not count as a request; the leak report lists it among the objects instead of
  // the blocks.
  EXPECT_EQ(host_.memory().requestsSinceMark(), 1u);

  const LeakReport leaks = host_.Leaks();
  EXPECT_FALSE(leaks.clean());
  EXPECT_EQ(leaks.blocks, 1u);
  EXPECT_EQ(leaks.objects.strings, 1u);
  ASSERT_EQ(leaks.sites.size(), 1u);
  EXPECT_EQ(leaks.sites[0].file, "leaky.cpp");
  EXPECT_EQ(leaks.sites[0].line, 42);
  EXPECT_NE(leaks.ToString().find("leaky.cpp:42"), std::string::npos);

  t_->mem_free(t_->host, kept);
  t_->str_free(t_->host, s);
  EXPECT_TRUE(host_.Leaks().clean());

  // Blocks that are not the host's are refused, not freed.
  int local = 0;
  t_->mem_free(t_->host, &local);
  // This block was already freed above, so it counts as a refusal like the two uses of a stack
  // address.
  t_->mem_free(t_->host, kept);
  EXPECT_EQ(t_->mem_realloc(t_->host, &local, 8, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(host_.misuses().size(), 3u);
}

}  // namespace
}  // namespace bvhost
