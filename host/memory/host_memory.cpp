/*
 * Serves blocks from the C heap and records each one under its address with its size and the
 * position that asked for it. A request is numbered and tested against the armed failure, then
 * charged to the thread's budget, then allocated, then recorded; a step that fails undoes the ones
 * before it. The methods that callers use take the one mutex, and the private helpers run with it
 * already held, so a helper must not lock again.
 */
#include "memory/host_memory.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "memory/host_allocations.h"

namespace bvhost {

HostMemory::~HostMemory() {
  // Blocks the plug-in leaked have been reported by now; give them back.
  for (auto& entry : blocks_) std::free(entry.first);
}

void HostMemory::FailAt(int64_t n, int64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n <= 0 || count == 0) {
    failFrom_ = 0;
    failCount_ = 0;
    return;
  }
  // Kept as an absolute number: after 10 requests, FailAt(2, 3) stores 12, and requests 12, 13 and
  // 14 fail.
  failFrom_ = requests_ + static_cast<uint64_t>(n);
  failCount_ = count;
}

bool HostMemory::NextRequestFails() {
  ++requests_;
  if (failFrom_ == 0 || requests_ < failFrom_) return false;
  if (failCount_ >= 0 && requests_ >= failFrom_ + static_cast<uint64_t>(failCount_)) return false;
  ++failed_;
  return true;
}

const std::string* HostMemory::Intern(const char* file) {
  // Elements of an unordered_set stay put when it rehashes, and none is erased, so a Block can
  // keep the pointer.
  return &*files_.insert(file ? std::string(file) : std::string("?")).first;
}

void* HostMemory::Alloc(int64_t size, bool clear, const char* file, int32_t line) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AllocLocked(size, clear, file, line);
}

void* HostMemory::AllocLocked(int64_t size, bool clear, const char* file, int32_t line) {
  // The request is counted before the size is looked at, so a negative size still uses up a
  // number.
  if (NextRequestFails() || size < 0) return nullptr;
  const std::string* site = Intern(file);
  // An empty request takes one real byte to get an address of its own, but is charged and recorded
  // as 0.
  const auto bytes = static_cast<size_t>(size > 0 ? size : 1);
  if (!ChargeBudget(size)) return nullptr;
  void* block = clear ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (!block) {
    RefundBudget(size);
    return nullptr;
  }
  try {
    blocks_.emplace(block, Block{size, site, line});
  } catch (...) {
    std::free(block);  // the host's own memory ran out: no block unaccounted
    RefundBudget(size);
    throw;
  }
  liveBytes_ += size;
  return block;
}

void* HostMemory::Realloc(void* block, int64_t size, const char* file, int32_t line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handed over before NextRequestFails, since AllocLocked counts the request itself.
  if (!block) return AllocLocked(size, false, file, line);
  const auto it = blocks_.find(block);
  if (it == blocks_.end()) return nullptr;
  if (NextRequestFails() || size < 0) return nullptr;
  const std::string* site = Intern(file);
  const auto bytes = static_cast<size_t>(size > 0 ? size : 1);
  const int64_t old = it->second.size;
  // Only the difference is charged: going from 100 to 40 bytes charges -60.
  if (!ChargeBudget(size - old)) return nullptr;
  void* grown = std::realloc(block, bytes);
  if (!grown) {
    RefundBudget(size - old);
    return nullptr;
  }
  // The entry moves to its new key without a new allocation.
  auto entry = blocks_.extract(it);
  entry.key() = grown;
  entry.mapped() = Block{size, site, line};
  blocks_.insert(std::move(entry));
  liveBytes_ += size - old;
  return grown;
}

bool HostMemory::Free(void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = blocks_.find(block);
  if (it == blocks_.end()) return false;
  // The size is read before the erase, which invalidates the iterator.
  liveBytes_ -= it->second.size;
  RefundBudget(it->second.size);
  blocks_.erase(it);
  std::free(block);
  return true;
}

bool HostMemory::Owns(const void* block) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.count(const_cast<void*>(block)) != 0;
}

size_t HostMemory::liveBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

int64_t HostMemory::liveBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveBytes_;
}

uint64_t HostMemory::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

uint64_t HostMemory::failedRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void HostMemory::Mark() {
  std::lock_guard<std::mutex> lock(mutex_);
  mark_ = requests_;
}

uint64_t HostMemory::requestsSinceMark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_ - mark_;
}

std::vector<HostMemory::Site> HostMemory::LiveBySite() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::pair<std::string, int32_t>, Site> sites;
  for (const auto& entry : blocks_) {
    // Keyed by the file's text and line, so the result comes out sorted by both.
    Site& site = sites[{*entry.second.file, entry.second.line}];
    site.file = *entry.second.file;
    site.line = entry.second.line;
    ++site.blocks;
    site.bytes += entry.second.size;
  }
  std::vector<Site> out;
  out.reserve(sites.size());
  for (auto& s : sites) out.push_back(std::move(s.second));
  return out;
}

}  // namespace bvhost
