// Animation: a track animates one parameter of an object (named by a DescID);
// its main curve holds keys at rational times.
#pragma once

#include <cstddef>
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

// The most keys all curves of the process hold at once, those of tracks not
// yet part of an object included. A key costs some 33 bytes, so this bounds
// the keys at about 2 GB, whatever the scenes: a curve refuses a key past it.
// It holds a document with two tracks at the plug-in's limit of ten million
// keys a track three times over, as a farm needs (the scene, the scene played
// through, the chunk).
constexpr size_t kMaxHeldKeys = 64000000;
// The keys all curves hold now.
size_t HeldKeys();
// The keys refused so far because the process held kMaxHeldKeys already
// (a conversion's, which the plug-in only sees fail): for a message.
uint64_t RefusedKeys();

// A key as its curve stores it.
struct KeyData {
  BvTime time;
  BvGeData value;  // type 0 until a value is set
};

// The handle the plug-in is given for a key it added, onto its place in the
// curve's arrays. It is good until the next key is added to the curve, which
// may move the key: a curve keeps one, not one a key.
class Key : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kKey;

  Key(Curve& curve, size_t index) : Handled(kHandleKind), curve_(&curve), index_(index) {}

  Curve& curve() const { return *curve_; }
  BvTime time() const;
  BvGeData value() const;
  void SetValue(const BvGeData& v);

 private:
  Curve* curve_;
  size_t index_;  // its place in the curve's time order
};

class Curve : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kCurve;

  explicit Curve(Track& track) : Handled(kHandleKind), track_(&track) {}
  ~Curve() override;
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;

  Track& track() const { return *track_; }
  size_t keyCount() const { return at_.size(); }
  // Keys in time order; keys of equal time in the order they were added.
  KeyData keyAt(size_t i) const { return {times_[i], ValueOf(i)}; }
  // The new key's position goes to *index when given; null, adding nothing,
  // when the process holds kMaxHeldKeys already. Its handle replaces the one
  // handed out before.
  Key* AddKey(const BvTime& time, int32_t* index = nullptr);

  // For a scene load: whether count more keys fit in what the process may
  // hold; then keys appended in any order and put in time order at the end
  // (equal times keep their order), with no handle made for them.
  static bool Fits(size_t count);
  bool Append(const BvTime& time, const BvGeData& value);
  void SortByTime();

  // The value of the last key at or before t (the latest added among keys of
  // equal time); before the first key the first key's value; nothing without
  // keys.
  std::optional<BvGeData> ValueAt(const BvTime& t) const;

 private:
  friend class Key;

  // Position of the first key after t.
  size_t After(const BvTime& t) const;
  BvGeData ValueOf(size_t i) const;
  void SetValueOf(size_t i, const BvGeData& v);
  void Insert(size_t pos, const BvTime& time);

  Track* track_;
  // By key, in time order, as compact as the playback allows: the time as a
  // double quotient (searched; equal quotients are told apart exactly), the
  // time as given, the value's type and its eight bytes.
  std::vector<double> at_;
  std::vector<BvTime> times_;
  std::vector<uint8_t> types_;
  std::vector<uint64_t> bits_;
  std::unique_ptr<Key> handed_;
};

inline BvTime Key::time() const { return curve_->times_[index_]; }
inline BvGeData Key::value() const { return curve_->ValueOf(index_); }
inline void Key::SetValue(const BvGeData& v) { curve_->SetValueOf(index_, v); }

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
