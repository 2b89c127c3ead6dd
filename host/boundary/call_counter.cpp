/*
 * Keeps per-thread counts of table calls and adds them up on demand. Hit() finds the thread's
 * share through a thread-local cache and falls back to Join() when that cache belongs to another
 * counter. The mutex guards the list of shares, while the counts are relaxed atomics, so a reading
 * taken during calls may miss the latest ones.
 */
#include "boundary/call_counter.h"

#include <cstddef>

#include "bv_host_api.h"

namespace bvhost {

static_assert((sizeof(BvHostTable) - offsetof(BvHostTable, mem_alloc)) / sizeof(void*) == kEntryCount,
              "every entry of BvHostTable is counted");

namespace {
constexpr const char* kNames[] = {
#define BVHOST_ENTRY_NAME(name) #name,
    BVHOST_TABLE_ENTRIES(BVHOST_ENTRY_NAME)
#undef BVHOST_ENTRY_NAME
};

// Starts at 1 because a thread's empty cache holds counter 0, which must match no counter.
std::atomic<uint64_t> g_nextCounter{1};
}  // namespace

const char* EntryName(Entry e) { return kNames[static_cast<size_t>(e)]; }

CallCounter::CallCounter() : serial_(g_nextCounter.fetch_add(1, std::memory_order_relaxed)) {}

CallCounter::~CallCounter() = default;

// A thread that alternates between two counters comes here on each switch, so its existing share
// is looked up before one is made.
CallShare& CallCounter::Join() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  CallShare* share = nullptr;
  for (const auto& entry : shares_)
    if (entry.first == me) share = entry.second.get();
  if (!share) {
    // Held by unique_ptr so that cached pointers to the share survive growth of the vector.
    shares_.emplace_back(me, std::make_unique<CallShare>());
    share = shares_.back().second.get();
  }
  g_recentCallShare = RecentCallShare{serial_, share};
  return *share;
}

std::array<uint64_t, kEntryCount> CallCounter::Sum() const {
  std::array<uint64_t, kEntryCount> sum{};
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : shares_)
    for (size_t i = 0; i < kEntryCount; ++i) sum[i] += entry.second->counts[i].load(std::memory_order_relaxed);
  return sum;
}

uint64_t CallCounter::operator[](Entry e) const { return Sum()[static_cast<size_t>(e)]; }

uint64_t CallCounter::Count(std::string_view name) const {
  for (size_t i = 0; i < kEntryCount; ++i)
    if (name == kNames[i]) return Sum()[i];
  return 0;
}

uint64_t CallCounter::Total() const {
  uint64_t total = 0;
  for (uint64_t c : Sum()) total += c;
  return total;
}

uint64_t CallCounter::TotalFailures() const {
  uint64_t total = 0;
  for (uint64_t c : failures_) total += c;
  return total;
}

std::map<std::string, uint64_t> CallCounter::NonZero() const {
  const std::array<uint64_t, kEntryCount> sum = Sum();
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < kEntryCount; ++i)
    if (sum[i] != 0) out.emplace(kNames[i], sum[i]);
  return out;
}

// Zeroes the shares but keeps them, since threads still cache pointers to them.
void CallCounter::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : shares_)
    for (std::atomic<uint64_t>& c : entry.second->counts) c.store(0, std::memory_order_relaxed);
}

}  // namespace bvhost
