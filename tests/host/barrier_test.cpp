// The host's own memory running out: the fault mode that makes it happen
// (only where the host works), the budget a load is held to, and the
// barrier that keeps such a failure inside the function table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boundary/host.h"
#include "memory/host_allocations.h"

namespace bvhost {
namespace {

// Every host request from now on fails, until the scope ends.
struct HostMemoryGone {
  explicit HostMemoryGone(int64_t n = 1, int64_t count = -1) { HostAllocations::FailAt(n, count); }
  ~HostMemoryGone() { HostAllocations::Disarm(); }
  WatchHostAllocations watch;
};

// A request the compiler cannot leave out: the block escapes.
std::vector<std::unique_ptr<char[]>> g_kept;
void Request(size_t n) { g_kept.push_back(std::unique_ptr<char[]>(new char[n])); }

TEST(HostAllocationsTest, OnlyWatchedRequestsCountAndFail) {
  g_kept.reserve(16);
  const uint64_t before = HostAllocations::requests();
  Request(8);
  EXPECT_EQ(HostAllocations::requests(), before);

  HostAllocations::FailAt(2);
  {
    WatchHostAllocations watch;
    Request(8);
    EXPECT_THROW(Request(8), std::bad_alloc);
    Request(8);
  }
  EXPECT_EQ(HostAllocations::requests(), before + 3);
  EXPECT_EQ(g_kept.size(), 3u);
  // Outside the watch the armed fault waits: the code around the host never
  // fails in its stead.
  HostAllocations::FailAt(1, -1);
  std::vector<std::string> around(100, std::string(64, 'x'));
  {
    WatchHostAllocations watch;
    EXPECT_EQ(new (std::nothrow) char[8], nullptr);
    EXPECT_THROW(Request(8), std::bad_alloc);
  }
  HostAllocations::Disarm();
  {
    WatchHostAllocations watch;
    Request(8);
  }
  EXPECT_EQ(g_kept.size(), 4u);
  g_kept.clear();
}

TEST(HostAllocationsTest, ABudgetRefusesWhatGoesBeyondIt) {
  g_kept.reserve(16);
  AllocationBudget budget(64 * 1024);
  for (int i = 0; i < 3; ++i) Request(16 * 1024);
  EXPECT_THROW(Request(32 * 1024), std::bad_alloc);
  EXPECT_TRUE(budget.exceeded());
  // What is given back may be taken again.
  g_kept.clear();
  Request(32 * 1024);
  EXPECT_GE(budget.peak(), 48 * 1024);
  EXPECT_LE(budget.peak(), 64 * 1024);
  g_kept.clear();
}

// Entries that need the host's memory answer, when there is none, what they
// answer for a refused request, count the failure, and throw nothing at the
// plug-in.
TEST(BarrierTest, EntriesAnswerTheirFailureResult) {
  Host host;
  BvHostTable* t = host.table();
  const BvHost ctx = host.context();
  // With this file's name known to the allocator, a failing mem_alloc fails
  // after its block was had: the block must go back.
  t->mem_free(ctx, t->mem_alloc(ctx, 1, __FILE__, __LINE__));
  const BvString text = t->str_alloc(ctx, "text");
  HyperFile hf;
  BvContainer staleContainer = nullptr;
  BvInExclude staleList = nullptr;
  BvNode staleDoc = nullptr;
  {
    Container c;
    InExcludeList l;
    Document d(host, 25);
    staleContainer = c.handle<BvContainer>();
    staleList = l.handle<BvInExclude>();
    staleDoc = d.handle();
  }
  struct Case {
    const char* what;
    Entry entry;
    std::function<bool()> failedAsRefused;
  };
  // A stale handle makes an entry report a misuse, which takes memory.
  const std::vector<Case> cases = {
      {"mem_alloc gives null", Entry::mem_alloc,
       [&] { return t->mem_alloc(ctx, 64, __FILE__, __LINE__) == nullptr && host.memory().liveBlocks() == 0; }},
      {"str_alloc gives null", Entry::str_alloc, [&] { return t->str_alloc(ctx, "x") == nullptr; }},
      {"str_from_int64 gives null", Entry::str_from_int64, [&] { return t->str_from_int64(ctx, 42) == nullptr; }},
      {"link_alloc gives null", Entry::link_alloc, [&] { return t->link_alloc(ctx) == nullptr; }},
      {"print prints nothing", Entry::print,
       [&] {
         t->print(ctx, text);
         return host.console().lines().empty();
       }},
      {"question_dialog answers no", Entry::question_dialog, [&] { return t->question_dialog(ctx, text) == 0; }},
      {"hf_write_int32 answers 0", Entry::hf_write_int32,
       [&] { return t->hf_write_int32(ctx, hf.handle<BvHyperFile>(), 7) == 0 && hf.values().empty(); }},
      {"bc_get_int32 gives the default", Entry::bc_get_int32,
       [&] { return t->bc_get_int32(ctx, staleContainer, 1, 77) == 77; }},
      {"inex_index gives -1", Entry::inex_index, [&] { return t->inex_index(ctx, staleList, nullptr, nullptr) == -1; }},
      {"inex_delete takes nothing out", Entry::inex_delete, [&] { return t->inex_delete(ctx, staleList, 0) == 0; }},
      {"doc_time gives 0 over 1", Entry::doc_time,
       [&] {
         const BvTime time = t->doc_time(ctx, staleDoc);
         return time.num == 0.0 && time.den == 1.0;
       }},
      {"doc_fps gives 0", Entry::doc_fps, [&] { return t->doc_fps(ctx, staleDoc) == 0; }},
      {"doc_min_time gives 0 over 1", Entry::doc_min_time,
       [&] {
         const BvTime time = t->doc_min_time(ctx, staleDoc);
         return time.num == 0.0 && time.den == 1.0;
       }},
      {"doc_max_time gives 0 over 1", Entry::doc_max_time,
       [&] {
         const BvTime time = t->doc_max_time(ctx, staleDoc);
         return time.num == 0.0 && time.den == 1.0;
       }},
  };
  for (const Case& c : cases) {
    const uint64_t failures = host.calls().failures(c.entry);
    bool refused = false;
    {
      HostMemoryGone gone;
      refused = c.failedAsRefused();
    }
    EXPECT_TRUE(refused) << c.what;
    EXPECT_EQ(host.calls().failures(c.entry), failures + 1) << c.what;
  }
  EXPECT_EQ(host.containedFailures(), cases.size());
  EXPECT_TRUE(host.misuses().empty()) << "no misuse could be recorded without memory";
  t->str_free(ctx, text);
  EXPECT_TRUE(host.Leaks().clean()) << host.Leaks().ToString();
}

}  // namespace
}  // namespace bvhost
