/*
 * Passes numeric parameters between a node's container and BvGeData, and casts nodes to their
 * concrete classes. Object overrides the reading side to supply defaults, then falls back to the
 * one here.
 */
#include "scene/node.h"

#include "scene/document.h"
#include "scene/object.h"
#include "scene/tag.h"
#include "scene/track.h"

namespace bvhost {

std::optional<BvGeData> Node::GetParameter(int32_t id) const {
  const auto type = data_.TypeOf(id);
  if (!type) return std::nullopt;
  // Each value is read as the type it is stored in, so no conversion takes place; strings,
  // containers and lists give nothing.
  switch (*type) {
    case Container::Type::kInt32: return MakeInt32(data_.GetInt32(id));
    case Container::Type::kInt64: return MakeInt64(data_.GetInt64(id));
    case Container::Type::kReal: return MakeReal(data_.GetReal(id));
    default: return std::nullopt;
  }
}

bool Node::SetParameter(int32_t id, const BvGeData& value) {
  switch (value.type) {
    // The new value brings its own type along: writing a real to a key that held an Int32 makes
    // the entry a real.
    case BV_DA_LONG: data_.SetInt32(id, value.i32); return true;
    case BV_DA_LLONG: data_.SetInt64(id, value.i64); return true;
    case BV_DA_REAL: data_.SetReal(id, value.real); return true;
    default: return false;
  }
}

// The casts are unchecked and rely on kind_ alone, so a class must pass the base constructor the
// kind that belongs to it.
Document* Node::AsDocument() { return kind_ == NodeKind::kDocument ? static_cast<Document*>(this) : nullptr; }
Object* Node::AsObject() { return kind_ == NodeKind::kObject ? static_cast<Object*>(this) : nullptr; }
Tag* Node::AsTag() { return kind_ == NodeKind::kTag ? static_cast<Tag*>(this) : nullptr; }
Track* Node::AsTrack() { return kind_ == NodeKind::kTrack ? static_cast<Track*>(this) : nullptr; }

BvGeData MakeInt32(int32_t v) {
  BvGeData d{};
  d.type = BV_DA_LONG;
  d.i32 = v;
  return d;
}

BvGeData MakeInt64(int64_t v) {
  BvGeData d{};
  d.type = BV_DA_LLONG;
  d.i64 = v;
  return d;
}

BvGeData MakeReal(double v) {
  BvGeData d{};
  d.type = BV_DA_REAL;
  d.real = v;
  return d;
}

}  // namespace bvhost
