/*
 * Ids only rise and are never reused, so a stale handle misses; the map is the record of live
 * objects, and the slots merely repeat its recent hits.
 */
#include "handles.h"

namespace bvhost {

uint64_t HandleRegistry::Add(Handled* object) {
  const uint64_t id = next_++;
  live_.emplace(id, object);
  return id;
}

void HandleRegistry::Remove(uint64_t id) {
  live_.erase(id);
  Slot& slot = recent_[id & kRecentMask];
  // Ids 1 and 1025 share a slot, so another object's entry is left alone.
  if (slot.id == id) slot = Slot{};
}

Handled* HandleRegistry::FindAndRemember(uint64_t id) {
  const auto it = live_.find(id);
  if (it == live_.end()) return nullptr;
  recent_[id & kRecentMask] = Slot{id, it->second};
  return it->second;
}

Handled::Handled(HandleKind kind) : kind_(kind), id_(HandleRegistry::Instance().Add(this)) {}

Handled::Handled(const Handled& other) : kind_(other.kind_), id_(HandleRegistry::Instance().Add(this)) {}

Handled::~Handled() { HandleRegistry::Instance().Remove(id_); }

}  // namespace bvhost
