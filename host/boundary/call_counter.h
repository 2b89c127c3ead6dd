// How often the plug-in called each entry of the host's function table.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bvhost {

// The entries of BvHostTable, in table order.
// One a line, unformatted: the formatter wraps a list of macro calls anew at
// every run.
// clang-format off
#define BVHOST_TABLE_ENTRIES(X) \
  X(mem_alloc) \
  X(mem_alloc_clear) \
  X(mem_realloc) \
  X(mem_free) \
  X(str_alloc) \
  X(str_copy) \
  X(str_free) \
  X(str_insert) \
  X(str_length) \
  X(str_from_int64) \
  X(print) \
  X(question_dialog) \
  X(resource_load) \
  X(resource_free) \
  X(bitmap_load) \
  X(bitmap_free) \
  X(register_description) \
  X(register_plugin) \
  X(node_data_instance) \
  X(node_type) \
  X(node_document) \
  X(node_set_dirty) \
  X(node_get_parameter) \
  X(node_set_parameter) \
  X(node_remove) \
  X(tag_object) \
  X(doc_time) \
  X(doc_fps) \
  X(doc_min_time) \
  X(doc_max_time) \
  X(bc_get_int32) \
  X(bc_set_int32) \
  X(bc_get_container_instance) \
  X(bc_set_string) \
  X(bc_get_custom_data) \
  X(desc_load) \
  X(desc_single_id) \
  X(desc_parameter) \
  X(descid_is_part_of) \
  X(inex_count) \
  X(inex_object) \
  X(inex_index) \
  X(inex_delete) \
  X(link_alloc) \
  X(link_free) \
  X(link_set) \
  X(link_get) \
  X(track_find) \
  X(track_alloc) \
  X(track_free) \
  X(track_insert_sorted) \
  X(track_curve) \
  X(curve_add_key) \
  X(key_set_data) \
  X(hf_read_int32) \
  X(hf_write_int32)
// clang-format on

enum class Entry : uint8_t {
#define BVHOST_ENTRY_ENUM(name) name,
  BVHOST_TABLE_ENTRIES(BVHOST_ENTRY_ENUM)
#undef BVHOST_ENTRY_ENUM
      kCount
};

constexpr size_t kEntryCount = static_cast<size_t>(Entry::kCount);

const char* EntryName(Entry e);

// One thread's counts of one counter.
struct CallShare {
  std::array<std::atomic<uint64_t>, kEntryCount> counts{};
};

// The share the calling thread used last, and whose it is. Defined inline, so
// that every caller sees it needs no initialisation at run time.
struct RecentCallShare {
  uint64_t counter = 0;
  CallShare* share = nullptr;
};
inline thread_local RecentCallShare g_recentCallShare;

// Every call counts, on whichever thread it comes: each thread counts in a
// share of its own, so a call costs no more than a plain increment, and a
// reading sums the shares. Reset while no other thread calls.
class CallCounter {
 public:
  CallCounter();
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;
  ~CallCounter();

  void Hit(Entry e) {
    // One writer per share: a relaxed load and store is exact.
    std::atomic<uint64_t>& count = Mine().counts[static_cast<size_t>(e)];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  uint64_t operator[](Entry e) const;
  // Calls that failed inside the host and were answered as refused by the
  // table's barrier (see barrier.h). Reset() leaves these.
  void Fail(Entry e) { failures_[static_cast<size_t>(e)].fetch_add(1, std::memory_order_relaxed); }
  uint64_t failures(Entry e) const { return failures_[static_cast<size_t>(e)].load(std::memory_order_relaxed); }
  uint64_t TotalFailures() const;
  // By table field name ("node_set_parameter"); 0 for an unknown name.
  uint64_t Count(std::string_view name) const;
  uint64_t Total() const;
  // The entries called at least once since the last reset.
  std::map<std::string, uint64_t> NonZero() const;
  void Reset();

 private:
  CallShare& Mine() {
    const RecentCallShare& recent = g_recentCallShare;
    return recent.counter == serial_ ? *recent.share : Join();
  }
  CallShare& Join();
  std::array<uint64_t, kEntryCount> Sum() const;

  const uint64_t serial_;  // never repeats, unlike the counter's address
  mutable std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::unique_ptr<CallShare>>> shares_;
  std::array<std::atomic<uint64_t>, kEntryCount> failures_{};
};

}  // namespace bvhost
