// The host's own memory. HostMemory serves the plug-in; everything the host
// makes for itself comes from operator new, which this file replaces for the
// whole program so that a test can make the host's N-th request fail as it
// makes the plug-in's, and a scene load can be held to a budget.
//
// Only requests made on a thread inside a WatchHostAllocations scope count
// towards FailAt, so the code around the host (a test, the validator's model)
// never fails in its stead. A failed request throws std::bad_alloc (or gives
// null to the nothrow forms), as a real shortage would.
#pragma once

#include <cstdint>

namespace bvhost {

class HostAllocations {
 public:
  // Watched requests number n, n+1, ..., n+count-1 from now fail (n = 1: the
  // next one); count < 0: every one from the n-th on. n <= 0 disarms.
  static void FailAt(int64_t n, int64_t count = 1);
  static void Disarm() { FailAt(0); }
  // Watched requests so far, and how many of them were made to fail.
  static uint64_t requests();
  static uint64_t failed();
};

// While one lives, this thread's operator new requests are the host's.
class WatchHostAllocations {
 public:
  explicit WatchHostAllocations(bool on = true);
  ~WatchHostAllocations();
  WatchHostAllocations(const WatchHostAllocations&) = delete;
  WatchHostAllocations& operator=(const WatchHostAllocations&) = delete;

 private:
  bool on_;
};

// While one lives, this thread may hold at most `bytes` more memory from
// operator new than it held when the budget began; a request beyond it fails.
// Budgets nest; the innermost one decides.
class AllocationBudget {
 public:
  explicit AllocationBudget(int64_t bytes);
  ~AllocationBudget();
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;

  // A request was refused for the budget.
  bool exceeded() const { return exceeded_; }
  // The most held at once, above what was held at the start.
  int64_t peak() const { return peak_; }

 private:
  friend struct BudgetAccess;
  int64_t limit_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
  bool exceeded_ = false;
  AllocationBudget* outer_;
};

// Memory this thread takes outside operator new (the plug-in's blocks, which
// HostMemory serves) counts towards its budgets as well, so that a load's
// budget holds whoever asks: false (and nothing charged) when a budget
// refuses `bytes` more.
bool ChargeBudget(int64_t bytes);
void RefundBudget(int64_t bytes);

}  // namespace bvhost
