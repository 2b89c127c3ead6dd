/*
 * Replaces the program's operator new and delete with malloc and free behind two gates. A request
 * made while its thread is watched is counted and can be made to fail by its number. A request
 * made under a budget must fit every budget open on that thread. The counters are shared by all
 * threads, while watch depth and budget chain are per thread.
 */
#include "memory/host_allocations.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace bvhost {

namespace {

std::atomic<uint64_t> g_requests{0};
std::atomic<uint64_t> g_failed{0};
std::atomic<uint64_t> g_failFrom{0};  // request number (1-based, absolute) of the first failure; 0: none
std::atomic<int64_t> g_failCount{0};  // < 0: unlimited

// Plain values only: these are read inside operator new.
thread_local int t_watching = 0;
thread_local AllocationBudget* t_budget = nullptr;

size_t UsableSize(void* block) {
#if defined(_WIN32)
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

bool WatchedRequestFails() {
  if (t_watching <= 0) return false;
  const uint64_t n = ++g_requests;
  const uint64_t from = g_failFrom.load(std::memory_order_relaxed);
  if (from == 0 || n < from) return false;
  const int64_t count = g_failCount.load(std::memory_order_relaxed);
  if (count >= 0 && n >= from + static_cast<uint64_t>(count)) return false;
  ++g_failed;
  return true;
}

}  // namespace

struct BudgetAccess {
  static bool Admits(size_t size) {
    // With 60 of 100 bytes held, a request of 40 passes and 41 is refused. The walk stops at the
    // first budget that refuses, so only that one is marked.
    for (AllocationBudget* b = t_budget; b; b = b->outer_) {
      if (b->held_ + static_cast<int64_t>(size) > b->limit_) {
        b->exceeded_ = true;
        return false;
      }
    }
    return true;
  }
  static void Charge(int64_t bytes) {
    for (AllocationBudget* b = t_budget; b; b = b->outer_) {
      b->held_ += bytes;
      if (b->held_ > b->peak_) b->peak_ = b->held_;
    }
  }
};

namespace detail {

// Null when the request is refused (a fault, the budget: *refused) or no
// memory is left.
void* Allocate(size_t size, bool* refused) {
  *refused = WatchedRequestFails() || (t_budget && !BudgetAccess::Admits(size));
  // The fault test runs first, so a watched request counts even when the budget would refuse it,
  // and an injected failure leaves exceeded_ alone.
  if (*refused) return nullptr;
  // operator new must not return null for size 0, which malloc may do.
  void* block = std::malloc(size ? size : 1);
  if (block && t_budget) BudgetAccess::Charge(static_cast<int64_t>(UsableSize(block)));
  return block;
}

void* AllocateOrThrow(size_t size) {
  for (;;) {
    bool refused = false;
    if (void* block = Allocate(size, &refused)) return block;
    std::new_handler handler = std::get_new_handler();
    // A refusal throws at once; only a real shortage goes to the handler and round again, and a
    // watched retry counts as a new request.
    if (refused || !handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(size_t size) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

void Release(void* block) noexcept {
  if (!block) return;
  if (t_budget) BudgetAccess::Charge(-static_cast<int64_t>(UsableSize(block)));
  std::free(block);
}

}  // namespace detail

// Numbers count from the next watched request: with 10 counted, FailAt(3, 2) fails 13 and 14 and
// lets 15 through. A negative count keeps failing without end; n of 0 or less, or count 0,
// disarms.
void HostAllocations::FailAt(int64_t n, int64_t count) {
  if (n <= 0 || count == 0) {
    g_failFrom = 0;
    g_failCount = 0;
    return;
  }
  g_failCount = count;
  g_failFrom = g_requests.load() + static_cast<uint64_t>(n);
}

uint64_t HostAllocations::requests() { return g_requests.load(); }
uint64_t HostAllocations::failed() { return g_failed.load(); }

// A depth rather than a flag, so an inner watch that ends leaves the outer one on.
WatchHostAllocations::WatchHostAllocations(bool on) : on_(on) {
  if (on_) ++t_watching;
}
WatchHostAllocations::~WatchHostAllocations() {
  if (on_) --t_watching;
}

bool ChargeBudget(int64_t bytes) {
  if (!t_budget) return true;
  if (bytes > 0 && !BudgetAccess::Admits(static_cast<size_t>(bytes))) return false;
  BudgetAccess::Charge(bytes);
  return true;
}

void RefundBudget(int64_t bytes) {
  if (t_budget) BudgetAccess::Charge(-bytes);
}

// Budgets on a thread must end in reverse order of their start, since each destructor puts back
// the one its constructor found.
AllocationBudget::AllocationBudget(int64_t bytes) : limit_(bytes), outer_(t_budget) { t_budget = this; }
AllocationBudget::~AllocationBudget() { t_budget = outer_; }

}  // namespace bvhost

// The program's operator new and delete. The aligned forms stay the runtime's:
// they pair among themselves and the host makes no over-aligned objects.
void* operator new(std::size_t size) { return bvhost::detail::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return bvhost::detail::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return bvhost::detail::AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return bvhost::detail::AllocateOrNull(size); }
void operator delete(void* block) noexcept { bvhost::detail::Release(block); }
void operator delete[](void* block) noexcept { bvhost::detail::Release(block); }
void operator delete(void* block, std::size_t) noexcept { bvhost::detail::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { bvhost::detail::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { bvhost::detail::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { bvhost::detail::Release(block); }
