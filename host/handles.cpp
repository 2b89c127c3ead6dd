#include "handles.h"

namespace bvhost {

HandleRegistry& HandleRegistry::Instance() {
  // Never destroyed: host objects may still unregister while statics go away.
  static HandleRegistry* registry = new HandleRegistry;
  return *registry;
}

uint64_t HandleRegistry::Add(Handled* object) {
  const uint64_t id = next_++;
  live_.emplace(id, object);
  return id;
}

void HandleRegistry::Remove(uint64_t id) { live_.erase(id); }

Handled* HandleRegistry::Find(uint64_t id) const {
  const auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

Handled::Handled(HandleKind kind) : kind_(kind), id_(HandleRegistry::Instance().Add(this)) {}

Handled::Handled(const Handled& other) : kind_(other.kind_), id_(HandleRegistry::Instance().Add(this)) {}

Handled::~Handled() { HandleRegistry::Instance().Remove(id_); }

}  // namespace bvhost
