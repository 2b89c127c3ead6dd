/*
 * Turns per-entry call and failure tallies into sums and lookups by name; names and tallies share
 * one index, the entry's place in BVHOST_TABLE_ENTRIES.
 */
#include "call_counter.h"

#include <cstddef>

#include "bv_host_api.h"

namespace bvhost {

// Counts the pointer-sized slots from mem_alloc to the table's end, so a table that grows without
// kEntryCount stops the build.
static_assert((sizeof(BvHostTable) - offsetof(BvHostTable, mem_alloc)) / sizeof(void*) == kEntryCount,
              "every entry of BvHostTable is counted");

namespace {
constexpr const char* kNames[] = {
#define BVHOST_ENTRY_NAME(name) #name,
    BVHOST_TABLE_ENTRIES(BVHOST_ENTRY_NAME)
#undef BVHOST_ENTRY_NAME
};
}  // namespace

const char* EntryName(Entry e) { return kNames[static_cast<size_t>(e)]; }

uint64_t CallCounter::Count(std::string_view name) const {
  for (size_t i = 0; i < kEntryCount; ++i)
    if (name == kNames[i]) return counts_[i];
  // An unknown name gives 0 too, just like an entry with no calls.
  return 0;
}

uint64_t CallCounter::Total() const {
  uint64_t total = 0;
  for (uint64_t c : counts_) total += c;
  return total;
}

uint64_t CallCounter::TotalFailures() const {
  uint64_t total = 0;
  for (uint64_t c : failures_) total += c;
  return total;
}

std::map<std::string, uint64_t> CallCounter::NonZero() const {
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < kEntryCount; ++i)
    if (counts_[i] != 0) out.emplace(kNames[i], counts_[i]);
  return out;
}

}  // namespace bvhost
