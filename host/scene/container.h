// Keyed parameter values of a node (BaseContainer): Int32, Int64, Real,
// String, nested containers and In/Exclude lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/handles.h"
#include "scene/inexclude.h"

namespace bvhost {

class Container : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kContainer;

  // Alternatives in the order of Type.
  using Value =
      std::variant<int32_t, int64_t, double, std::string, std::unique_ptr<Container>, std::unique_ptr<InExcludeList>>;
  enum class Type { kInt32, kInt64, kReal, kString, kContainer, kInExclude };

  Container() : Handled(kHandleKind) {}
  Container(const Container& other);
  Container& operator=(const Container& other);
  ~Container() override = default;

  bool Has(int32_t id) const { return values_.count(id) != 0; }
  std::optional<Type> TypeOf(int32_t id) const;
  bool empty() const { return values_.empty(); }
  size_t size() const { return values_.size(); }
  std::vector<int32_t> Keys() const;
  const std::map<int32_t, Value>& values() const { return values_; }

  // Numbers convert between each other (reals saturate, NaN gives 0); any
  // other entry, or none, gives the default.
  int32_t GetInt32(int32_t id, int32_t def = 0) const;
  int64_t GetInt64(int32_t id, int64_t def = 0) const;
  double GetReal(int32_t id, double def = 0.0) const;
  std::optional<std::string> GetString(int32_t id) const;
  Container* GetContainer(int32_t id);
  const Container* GetContainer(int32_t id) const;
  InExcludeList* GetInExclude(int32_t id);
  const InExcludeList* GetInExclude(int32_t id) const;

  // Setting replaces whatever the key held.
  void SetInt32(int32_t id, int32_t v) { Set(id, v); }
  void SetInt64(int32_t id, int64_t v) { Set(id, v); }
  void SetReal(int32_t id, double v) { Set(id, v); }
  void SetString(int32_t id, std::string v) { Set(id, std::move(v)); }
  Container& SetContainer(int32_t id, const Container& c = Container());
  InExcludeList& SetInExclude(int32_t id, const InExcludeList& list = InExcludeList());
  bool Remove(int32_t id) { return values_.erase(id) != 0; }
  void Clear() { values_.clear(); }

 private:
  static Value CopyValue(const Value& v);
  // A key above every other (as cycle entries 0, 1, 2 ... come) goes in at
  // the end without a search.
  template <class V>
  void Set(int32_t id, V&& v) {
    if (values_.empty() || values_.rbegin()->first < id)
      values_.emplace_hint(values_.end(), id, std::forward<V>(v));
    else
      values_[id] = std::forward<V>(v);
  }
  std::map<int32_t, Value> values_;
};

}  // namespace bvhost
