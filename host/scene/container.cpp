/*
 * Keeps values of several types under integer ids and copies them deeply, nested containers and
 * lists included. The numeric getters convert between the stored number types and fall back to the
 * caller's default, while the other getters demand the exact type. Setting a nested object stores
 * a copy and returns a reference to it, which the container owns.
 */
#include "scene/container.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace bvhost {

namespace {
// Joins several lambdas into one callable, so that std::visit picks the matching one by overload
// resolution.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Converting a double outside the target range is undefined behaviour, so the limits are handled
// before the cast. Values in between drop their fraction: -2.7 gives -2.
int32_t SaturateInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t SaturateInt64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one more than int64_t holds, so the comparison has
  // to include equality.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
}  // namespace

// The pointer alternatives cannot be copied, so their objects are cloned; a nested container comes
// back here through its copy constructor, level by level. Stored pointers must not be null, as
// they are dereferenced.
Container::Value Container::CopyValue(const Value& v) {
  return std::visit(
      Overload{
          [](const std::unique_ptr<Container>& c) -> Value { return std::make_unique<Container>(*c); },
          [](const std::unique_ptr<InExcludeList>& l) -> Value { return std::make_unique<InExcludeList>(*l); },
          [](const auto& plain) -> Value { return plain; },
      },
      v);
}

Container::Container(const Container& other) : Handled(other) {
  for (const auto& entry : other.values_) values_.emplace(entry.first, CopyValue(entry.second));
}

Container& Container::operator=(const Container& other) {
  if (this == &other) return *this;
  // Built in full before the old values go. A failed copy thus changes nothing, and other may be a
  // container nested inside this one.
  std::map<int32_t, Value> copy;
  for (const auto& entry : other.values_) copy.emplace(entry.first, CopyValue(entry.second));
  values_ = std::move(copy);
  return *this;
}

std::optional<Container::Type> Container::TypeOf(int32_t id) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  // The cast needs Type to list its enumerators in the order of Value's alternatives.
  return static_cast<Type>(it->second.index());
}

// Ids come out in ascending order, as the map keeps them.
std::vector<int32_t> Container::Keys() const {
  std::vector<int32_t> keys;
  keys.reserve(values_.size());
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

int32_t Container::GetInt32(int32_t id, int32_t def) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return def;
  if (const auto* v = std::get_if<int32_t>(&it->second)) return *v;
  // A wide integer keeps its low 32 bits, so 4294967298 gives 2, whereas a double is clamped.
  if (const auto* v = std::get_if<int64_t>(&it->second)) return static_cast<int32_t>(static_cast<uint32_t>(*v));
  if (const auto* v = std::get_if<double>(&it->second)) return SaturateInt32(*v);
  return def;
}

int64_t Container::GetInt64(int32_t id, int64_t def) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return def;
  if (const auto* v = std::get_if<int32_t>(&it->second)) return *v;
  if (const auto* v = std::get_if<int64_t>(&it->second)) return *v;
  if (const auto* v = std::get_if<double>(&it->second)) return SaturateInt64(*v);
  return def;
}

double Container::GetReal(int32_t id, double def) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return def;
  if (const auto* v = std::get_if<int32_t>(&it->second)) return *v;
  // Beyond 2^53 not every integer has an exact double, so large values may be rounded.
  if (const auto* v = std::get_if<int64_t>(&it->second)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<double>(&it->second)) return *v;
  return def;
}

std::optional<std::string> Container::GetString(int32_t id) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  if (const auto* v = std::get_if<std::string>(&it->second)) return *v;
  return std::nullopt;
}

// The pointer stays owned by this container and dies when the value under id is replaced.
Container* Container::GetContainer(int32_t id) {
  const auto it = values_.find(id);
  if (it == values_.end()) return nullptr;
  const auto* v = std::get_if<std::unique_ptr<Container>>(&it->second);
  return v ? v->get() : nullptr;
}

// The cast is harmless because the other overload only looks the value up.
const Container* Container::GetContainer(int32_t id) const { return const_cast<Container*>(this)->GetContainer(id); }

InExcludeList* Container::GetInExclude(int32_t id) {
  const auto it = values_.find(id);
  if (it == values_.end()) return nullptr;
  const auto* v = std::get_if<std::unique_ptr<InExcludeList>>(&it->second);
  return v ? v->get() : nullptr;
}

const InExcludeList* Container::GetInExclude(int32_t id) const {
  return const_cast<Container*>(this)->GetInExclude(id);
}

Container& Container::SetContainer(int32_t id, const Container& c) {
  // Copied before the entry is touched, so c may be this container or the very one stored under
  // id.
  auto copy = std::make_unique<Container>(c);
  Container& stored = *copy;
  values_[id] = std::move(copy);
  return stored;
}

InExcludeList& Container::SetInExclude(int32_t id, const InExcludeList& list) {
  auto copy = std::make_unique<InExcludeList>(list);
  InExcludeList& stored = *copy;
  // Destroys whatever the id held before, of any type; the reference stays valid because only the
  // owning pointer moves.
  values_[id] = std::move(copy);
  return stored;
}

}  // namespace bvhost
