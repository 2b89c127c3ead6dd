#include "scene/track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/doc_time.h"
#include "scene/object.h"

namespace bvhost {

std::vector<Key*> Curve::keys() const {
  std::vector<Key*> out;
  for (const auto& k : keys_) out.push_back(k.get());
  return out;
}

Key& Curve::AddKey(const BvTime& time, int32_t* index) {
  // Keys mostly come in time order: one comparison with the last finds the end.
  const bool last = keys_.empty() || CompareTime(time, keys_.back()->time()) >= 0;
  const auto at = last ? keys_.end()
                       : std::upper_bound(keys_.begin(), keys_.end(), time,
                                          [](const BvTime& t, const auto& k) { return CompareTime(t, k->time()) < 0; });
  const auto pos = at - keys_.begin();
  Key& key = **keys_.insert(at, std::make_unique<Key>(*this, time));
  if (index) *index = static_cast<int32_t>(pos);
  return key;
}

bool Curve::Owns(const Key* key) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const auto& k) { return k.get() == key; });
}

std::optional<BvGeData> Curve::ValueAt(const BvTime& t) const {
  if (keys_.empty()) return std::nullopt;
  // A binary search, as a host plays a long curve: the first key after t,
  // and the one before it is the latest added at or before t. Nothing is
  // remembered between calls, so documents evaluated on several threads may
  // read one curve at once.
  const auto after = std::upper_bound(keys_.begin(), keys_.end(), t, [](const BvTime& time, const auto& k) {
    return CompareTime(time, k->time()) < 0;
  });
  return after == keys_.begin() ? keys_.front()->value() : (*(after - 1))->value();
}

Track::Track(GuardedCalls& calls, const BvDescID& id) : Node(calls, kNodeKind), id_(SanitizeDescId(id)) {}

Track::~Track() = default;

Document* Track::document() const { return object_ ? object_->document() : nullptr; }

std::string Track::Describe() const {
  std::string text = "track " + std::to_string(parameter());
  if (object_) text += " of " + object_->Describe();
  return text;
}

Curve& Track::CreateCurve() {
  if (!curve_) curve_ = std::make_unique<Curve>(*this);
  return *curve_;
}

std::optional<BvGeData> Track::ValueAt(const BvTime& t) const { return curve_ ? curve_->ValueAt(t) : std::nullopt; }

std::optional<int32_t> Track::Int32AtFrame(int32_t frame, int32_t fps) const {
  const auto v = ValueAt(TimeOfFrame(frame, fps));
  if (!v) return std::nullopt;
  return Int32Of(*v);
}

int CompareDescId(const BvDescID& a, const BvDescID& b) {
  const BvDescID x = SanitizeDescId(a);
  const BvDescID y = SanitizeDescId(b);
  const int32_t depth = std::min(x.depth, y.depth);
  for (int32_t i = 0; i < depth; ++i) {
    const BvDescLevel& l = x.level[i];
    const BvDescLevel& r = y.level[i];
    if (l.id != r.id) return l.id < r.id ? -1 : 1;
    if (l.dtype != r.dtype) return l.dtype < r.dtype ? -1 : 1;
    if (l.creator != r.creator) return l.creator < r.creator ? -1 : 1;
  }
  return x.depth == y.depth ? 0 : (x.depth < y.depth ? -1 : 1);
}

BvDescID SanitizeDescId(const BvDescID& id) {
  BvDescID out{};
  out.depth = std::clamp<int32_t>(id.depth, 0, BV_DESCID_MAX_DEPTH);
  for (int32_t i = 0; i < out.depth; ++i) out.level[i] = id.level[i];
  return out;
}

int32_t Int32Of(const BvGeData& v) {
  switch (v.type) {
    case BV_DA_LONG: return v.i32;
    case BV_DA_LLONG: return static_cast<int32_t>(static_cast<uint32_t>(v.i64));
    case BV_DA_REAL:
      if (std::isnan(v.real)) return 0;
      if (v.real >= 2147483647.0) return std::numeric_limits<int32_t>::max();
      if (v.real <= -2147483648.0) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(v.real);
    default: return 0;
  }
}

}  // namespace bvhost
