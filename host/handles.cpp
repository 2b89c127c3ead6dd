#include "handles.h"

namespace bvhost {

namespace {
constexpr unsigned kInitialBits = 10;
}  // namespace

HandleRegistry::HandleRegistry()
    : slots_(size_t{1} << kInitialBits), mask_((size_t{1} << kInitialBits) - 1), shift_(64 - kInitialBits) {}

void HandleRegistry::Place(uint64_t id, Handled* object) {
  size_t i = Home(id);
  while (slots_[i].id != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{id, object};
}

void HandleRegistry::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  --shift_;
  for (const Slot& slot : old)
    if (slot.id != 0) Place(slot.id, slot.object);
}

uint64_t HandleRegistry::Add(Handled* object) {
  // At most half full, so that probes stay short.
  if ((live_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t id = next_++;
  Place(id, object);
  ++live_;
  return id;
}

void HandleRegistry::Remove(uint64_t id) {
  size_t i = Home(id);
  while (slots_[i].id != id) {
    if (slots_[i].id == 0) return;
    i = (i + 1) & mask_;
  }
  slots_[i] = Slot{};
  --live_;
  // Later entries of the probe run move up into the gap when their home slot
  // does not lie after it, so that no lookup stops short at the gap.
  for (size_t j = (i + 1) & mask_; slots_[j].id != 0; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].id);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    slots_[j] = Slot{};
    i = j;
  }
}

Handled::Handled(HandleKind kind) : kind_(kind), id_(HandleRegistry::Instance().Add(this)) {}

Handled::Handled(const Handled& other) : kind_(other.kind_), id_(HandleRegistry::Instance().Add(this)) {}

Handled::~Handled() { HandleRegistry::Instance().Remove(id_); }

}  // namespace bvhost
