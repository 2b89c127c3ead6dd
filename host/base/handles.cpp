#include "base/handles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bvhost {

namespace {
std::atomic<uint64_t> g_nextId{1};
}  // namespace

void HandleRegistry::Add(Handled* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t slot = 0;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (used_ >= kMaxChunks * kChunkSize) {
      // Like running out of address space: nothing sensible is left to do.
      std::fputs("host: out of handles\n", stderr);
      std::abort();
    }
    // Everything a new slot needs is had before anything changes, and the
    // free list has room for every slot: a removal runs in destructors and
    // must never allocate.
    if (free_.capacity() < used_ + 1) free_.reserve(std::max<size_t>(2 * free_.capacity(), used_ + 1));
    uses_.resize(used_ + 1, 0);
    if (!chunks_[used_ >> kChunkBits].load(std::memory_order_relaxed))
      chunks_[used_ >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
    slot = used_++;
  }
  Slot* slots = chunks_[slot >> kChunkBits].load(std::memory_order_relaxed);
  // The generation runs 1, 2, ... and round, never 0, so a fresh handle
  // never reads as a bare slot.
  const uint32_t generation = uses_[slot] % ((uint32_t{1} << kGenerationBits) - 1) + 1;
  ++uses_[slot];
  object->slot_ = slot;
  object->value_ = recycling() ? slot : (uint64_t{generation} << kSlotBits) | slot;
  // The object before its id: whoever reads the id finds the object too.
  Slot& s = slots[slot & (kChunkSize - 1)];
  s.object.store(object, std::memory_order_release);
  s.id.store(object->id_, std::memory_order_release);
  live_.fetch_add(1, std::memory_order_relaxed);
}

void HandleRegistry::Remove(const Handled* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t slot = object->slot_;
  // The id before the object: whoever finds the object gone finds the id gone.
  Slot& s = chunks_[slot >> kChunkBits].load(std::memory_order_relaxed)[slot & (kChunkSize - 1)];
  s.id.store(0, std::memory_order_release);
  s.object.store(nullptr, std::memory_order_release);
  free_.push_back(slot);
  live_.fetch_sub(1, std::memory_order_relaxed);
}

Handled::Handled(HandleKind kind) : kind_(kind), id_(g_nextId.fetch_add(1, std::memory_order_relaxed)) {
  HandleRegistry::Instance().Add(this);
}

Handled::Handled(const Handled& other) : kind_(other.kind_), id_(g_nextId.fetch_add(1, std::memory_order_relaxed)) {
  HandleRegistry::Instance().Add(this);
}

Handled::~Handled() { HandleRegistry::Instance().Remove(this); }

}  // namespace bvhost
