// Scene objects: a name, a type, parameters (with editor and render
// visibility), tags in order and animation tracks in sorted order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/foreign_tag.h"
#include "scene/node.h"

namespace bvhost {

constexpr int32_t kNullObjectType = 5140;

class Object : public Node {
 public:
  static constexpr NodeKind kNodeKind = NodeKind::kObject;

  Object(GuardedCalls& calls, std::string name, int32_t type);
  ~Object() override;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int32_t type() const override { return type_; }
  Document* document() const override { return document_; }
  std::string Describe() const override;

  int32_t editorVisibility() const {
    return data().GetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_VISIBILITY_DEFAULT);
  }
  int32_t renderVisibility() const {
    return data().GetInt32(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_VISIBILITY_DEFAULT);
  }

  // Editor and render visibility always exist; a missing one reads as the default mode.
  std::optional<BvGeData> GetParameter(int32_t id) const override;

  std::vector<Tag*> tags() const;
  // The index-th tag of that type, or null.
  Tag* FindTag(int32_t type, int index = 0) const;
  int32_t IndexOf(const Tag* tag) const;

  // Tags of plug-ins that are not registered, kept from the scene file in
  // the order they stood there, each where it stood among the tags (see
  // ForeignTag): they stay there as tags are added, moved and deleted.
  const std::vector<ForeignTag>& foreignTags() const { return foreignTags_; }
  // Kept after every tag and kept tag the object has now.
  void KeepForeignTag(ForeignTag tag);

  // The tags and the kept tags together, in the order they stand.
  struct TagEntry {
    Tag* tag = nullptr;  // one of these two
    const ForeignTag* kept = nullptr;
  };
  std::vector<TagEntry> TagsInOrder() const;

  std::vector<Track*> tracks() const;
  // The first track whose id's level 0 is `parameter`.
  Track* FindTrack(int32_t parameter) const;
  // The host's animation at time t: every track of a one-level id sets its
  // parameter to its value there (a track without keys sets nothing).
  // Allocates nothing, so playing costs no memory per frame.
  void PlayTracks(const BvTime& t);

  // Ownership moves, used by the host. position < 0: at the end (after
  // the kept tags too); else right before the tag now at that position.
  Tag& AttachTag(std::unique_ptr<Tag> tag, int32_t position = -1);
  std::unique_ptr<Tag> DetachTag(Tag& tag);
  // After every track whose id sorts before or equal to the new one's.
  Track& AttachTrackSorted(std::unique_ptr<Track> track);
  std::unique_ptr<Track> DetachTrack(Track& track);

 private:
  friend class Document;

  std::string name_;
  int32_t type_;
  Document* document_ = nullptr;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<std::unique_ptr<Tag>> tags_;
  std::vector<ForeignTag> foreignTags_;
};

}  // namespace bvhost
