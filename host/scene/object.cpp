/*
 * Keeps an object's tags and tracks in owning lists and hands out plain pointers into them, which
 * stay good until the node is detached or destroyed. Attaching sets the node's object_ back
 * pointer and detaching clears it while returning ownership, so a node in a list points at its
 * object. Kept foreign tags sit in a list of their own; tagsBefore, the number of owned tags in
 * front of each, is corrected on every attach and detach, and TagsInOrder merges the two lists by
 * it.
 */
#include "scene/object.h"

#include <algorithm>

#include "scene/tag.h"
#include "scene/track.h"

namespace bvhost {

Object::Object(GuardedCalls& calls, std::string name, int32_t type)
    : Node(calls, kNodeKind), name_(std::move(name)), type_(type) {
  data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_VISIBILITY_DEFAULT);
  data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_VISIBILITY_DEFAULT);
}

Object::~Object() {
  // Tags go first, one at a time, so that each one's data is freed while the
  // object is still whole.
  while (!tags_.empty()) {
    std::unique_ptr<Tag> tag = std::move(tags_.back());
    tags_.pop_back();
    tag->object_ = nullptr;
    tag.reset();
  }
  tracks_.clear();
}

std::string Object::Describe() const { return "object '" + name_ + "'"; }

std::optional<BvGeData> Object::GetParameter(int32_t id) const {
  if ((id == BV_ID_BASEOBJECT_VISIBILITY_EDITOR || id == BV_ID_BASEOBJECT_VISIBILITY_RENDER) && !data().Has(id))
    return MakeInt32(BV_VISIBILITY_DEFAULT);
  return Node::GetParameter(id);
}

std::vector<Tag*> Object::tags() const {
  std::vector<Tag*> out;
  for (const auto& t : tags_) out.push_back(t.get());
  return out;
}

Tag* Object::FindTag(int32_t type, int index) const {
  // The index counts down only on tags of the right type, since && stops before it otherwise:
  // index 1 skips the first match and returns the second. A negative index finds none.
  for (const auto& t : tags_)
    if (t->type() == type && index-- == 0) return t.get();
  return nullptr;
}

int32_t Object::IndexOf(const Tag* tag) const {
  for (size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i].get() == tag) return static_cast<int32_t>(i);
  return -1;
}

std::vector<Track*> Object::tracks() const {
  std::vector<Track*> out;
  for (const auto& t : tracks_) out.push_back(t.get());
  return out;
}

Track* Object::FindTrack(int32_t parameter) const {
  for (const auto& t : tracks_)
    if (t->parameter() == parameter) return t.get();
  return nullptr;
}

void Object::PlayTracks(const BvTime& t) {
  for (const auto& track : tracks_)
    if (track->id().depth == 1)
      if (const auto value = track->ValueAt(t)) SetParameter(track->parameter(), *value);
}

Tag& Object::AttachTag(std::unique_ptr<Tag> tag, int32_t position) {
  Tag& ref = *tag;
  ref.object_ = this;
  const auto at =
      position < 0 || static_cast<size_t>(position) > tags_.size() ? tags_.size() : static_cast<size_t>(position);
  tags_.insert(tags_.begin() + static_cast<std::ptrdiff_t>(at), std::move(tag));
  // A kept tag whose count equals the insert position stays in front of the new tag. With two tags
  // and counts 1 and 2, inserting at 1 leaves the first count alone and makes the second 3.
  for (ForeignTag& kept : foreignTags_)
    if (kept.tagsBefore > at) ++kept.tagsBefore;
  return ref;
}

void Object::KeepForeignTag(ForeignTag tag) {
  tag.tagsBefore = tags_.size();
  foreignTags_.push_back(std::move(tag));
}

std::vector<Object::TagEntry> Object::TagsInOrder() const {
  std::vector<TagEntry> entries;
  entries.reserve(tags_.size() + foreignTags_.size());
  size_t kept = 0;
  // Runs one step past the last tag, to emit the kept tags behind it. One pass is enough because
  // the counts never decrease along foreignTags_: a new one gets the full tag count, and attach
  // and detach shift them without changing their order.
  for (size_t t = 0;; ++t) {
    for (; kept < foreignTags_.size() && foreignTags_[kept].tagsBefore <= t; ++kept)
      entries.push_back({nullptr, &foreignTags_[kept]});
    if (t == tags_.size()) break;
    entries.push_back({tags_[t].get(), nullptr});
  }
  return entries;
}

std::unique_ptr<Tag> Object::DetachTag(Tag& tag) {
  const auto it = std::find_if(tags_.begin(), tags_.end(), [&](const auto& t) { return t.get() == &tag; });
  if (it == tags_.end()) return nullptr;
  const size_t at = static_cast<size_t>(it - tags_.begin());
  std::unique_ptr<Tag> owned = std::move(*it);
  tags_.erase(it);
  for (ForeignTag& kept : foreignTags_)
    if (kept.tagsBefore > at) --kept.tagsBefore;
  owned->object_ = nullptr;
  return owned;
}

Track& Object::AttachTrackSorted(std::unique_ptr<Track> track) {
  Track& ref = *track;
  ref.object_ = this;
  const auto at = std::upper_bound(tracks_.begin(), tracks_.end(), ref.id(),
                                   [](const BvDescID& id, const auto& t) { return CompareDescId(id, t->id()) < 0; });
  tracks_.insert(at, std::move(track));
  return ref;
}

std::unique_ptr<Track> Object::DetachTrack(Track& track) {
  const auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const auto& t) { return t.get() == &track; });
  if (it == tracks_.end()) return nullptr;
  std::unique_ptr<Track> owned = std::move(*it);
  tracks_.erase(it);
  owned->object_ = nullptr;
  return owned;
}

}  // namespace bvhost
