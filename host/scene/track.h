// Animation: a track animates one parameter of an object (named by a DescID);
// its main curve holds keys at rational times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bv_host_api.h"
#include "base/desc_id.h"
#include "base/handles.h"
#include "scene/node.h"

namespace bvhost {

constexpr int32_t kTrackType = 5350;

class Curve;

// A key is a handle onto one place of its curve's flat arrays: its time and
// value live there, beside the others, where playback searches them.
class Key : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kKey;

  Key(Curve& curve, size_t index) : Handled(kHandleKind), curve_(&curve), index_(index) {}

  Curve& curve() const { return *curve_; }
  const BvTime& time() const;
  // Type 0 until a value is set.
  const BvGeData& value() const;
  void SetValue(const BvGeData& v);

 private:
  friend class Curve;

  Curve* curve_;
  size_t index_;  // its place in the curve's time order
};

class Curve : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kCurve;

  explicit Curve(Track& track) : Handled(kHandleKind), track_(&track) {}
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;

  Track& track() const { return *track_; }
  // Keys in time order; keys of equal time in the order they were added.
  std::vector<Key*> keys() const;
  size_t keyCount() const { return keys_.size(); }
  // The new key's position goes to *index when given.
  Key& AddKey(const BvTime& time, int32_t* index = nullptr);
  bool Owns(const Key* key) const;

  // The value of the last key at or before t (the latest added among keys of
  // equal time); before the first key the first key's value; nothing without
  // keys.
  std::optional<BvGeData> ValueAt(const BvTime& t) const;

 private:
  friend class Key;

  // Position of the first key after t.
  size_t After(const BvTime& t) const;

  Track* track_;
  // By key, in time order: the time as a double quotient (searched; equal
  // quotients are told apart exactly), the time as given, the value.
  std::vector<double> at_;
  std::vector<BvTime> times_;
  std::vector<BvGeData> values_;
  std::vector<std::unique_ptr<Key>> keys_;
};

inline const BvTime& Key::time() const { return curve_->times_[index_]; }
inline const BvGeData& Key::value() const { return curve_->values_[index_]; }
inline void Key::SetValue(const BvGeData& v) { curve_->values_[index_] = v; }

class Track : public Node {
 public:
  static constexpr NodeKind kNodeKind = NodeKind::kTrack;

  Track(GuardedCalls& calls, const BvDescID& id);
  ~Track() override;

  int32_t type() const override { return kTrackType; }
  Document* document() const override;
  std::string Describe() const override;

  const BvDescID& id() const { return id_; }
  // Level 0 of the id: the animated parameter.
  int32_t parameter() const { return id_.depth > 0 ? id_.level[0].id : 0; }
  Object* object() const { return object_; }

  Curve* curve() const { return curve_.get(); }
  Curve& CreateCurve();

  std::optional<BvGeData> ValueAt(const BvTime& t) const;
  // The value at a frame, read as Int32 (nothing without a curve or keys).
  std::optional<int32_t> Int32AtFrame(int32_t frame, int32_t fps) const;

 private:
  friend class Object;

  BvDescID id_;
  Object* object_ = nullptr;
  std::unique_ptr<Curve> curve_;
};

// Order of DescIDs: level by level (id, then data type, then creator), a
// shorter id before a longer one that it starts.
int CompareDescId(const BvDescID& a, const BvDescID& b);
// A DescID with its depth clamped into [0, BV_DESCID_MAX_DEPTH] and unused
// levels zeroed, safe to keep.
BvDescID SanitizeDescId(const BvDescID& id);
int32_t Int32Of(const BvGeData& v);

// Exact order of two times, as CompareTime has it, without wider floating
// point: -1, 0 or 1.
int CompareKeyTime(const BvTime& a, const BvTime& b);

}  // namespace bvhost
