// The allocator the plug-in gets all its memory from. Every block is accounted
// with the source position of its request, so a leak shows where it was made,
// and a chosen request can be made to fail. Locked: documents evaluated on
// several threads share it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bvhost {

class HostMemory {
 public:
  struct Site {
    std::string file;
    int32_t line = 0;
    size_t blocks = 0;
    int64_t bytes = 0;
  };

  HostMemory() = default;
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;
  ~HostMemory();

  void* Alloc(int64_t size, bool clear, const char* file, int32_t line);
  // Null block: a new allocation. On failure the old block stays valid.
  void* Realloc(void* block, int64_t size, const char* file, int32_t line);
  // False when the block is not one of ours (nothing is freed then).
  bool Free(void* block);
  bool Owns(const void* block) const;

  // Requests number n, n+1, ... n+count-1 from now fail (n = 1: the next one).
  // count < 0: every request from the n-th on fails. n <= 0 disarms.
  void FailAt(int64_t n, int64_t count = 1);

  size_t liveBlocks() const;
  int64_t liveBytes() const;
  uint64_t requests() const;
  uint64_t failedRequests() const;

  // Requests (allocations and reallocations) since the last Mark().
  void Mark();
  uint64_t requestsSinceMark() const;

  // Live blocks grouped by the source position that asked for them.
  std::vector<Site> LiveBySite() const;

 private:
  struct Block {
    int64_t size;
    const std::string* file;
    int32_t line;
  };

  bool NextRequestFails();
  const std::string* Intern(const char* file);
  void* AllocLocked(int64_t size, bool clear, const char* file, int32_t line);

  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<void*, Block> blocks_;
  std::unordered_set<std::string> files_;
  int64_t liveBytes_ = 0;
  uint64_t requests_ = 0;
  uint64_t failed_ = 0;
  uint64_t mark_ = 0;
  uint64_t failFrom_ = 0;  // request number (1-based, absolute) of the first failure; 0: none
  int64_t failCount_ = 0;  // < 0: unlimited
};

}  // namespace bvhost
