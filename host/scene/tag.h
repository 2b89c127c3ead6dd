// Tags: nodes whose behaviour lives in a plug-in. The host owns the tag and
// the plug-in's data object behind it, made by the registered allocator and
// freed through the registration's free function when the tag goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scene/node.h"
#include "plugin/registrations.h"

namespace bvhost {

class Description;
class HyperFile;

class Tag : public Node {
 public:
  static constexpr NodeKind kNodeKind = NodeKind::kTag;

  // Takes over `pluginData` (made by the type's allocator; may come later,
  // by AdoptData).
  Tag(GuardedCalls& calls, const TagType& type, void* pluginData);
  ~Tag() override;

  int32_t type() const override { return type_->id; }
  Document* document() const override;
  std::string Describe() const override;

  const TagType& tagType() const { return *type_; }
  void* pluginData() const { return data_; }
  void AdoptData(void* pluginData) { data_ = pluginData; }
  Object* object() const { return object_; }

  // The plug-in's entry points, called as they are: no description rebuild
  // afterwards (the host's own operations do that). A missing entry point
  // answers as the framework's default would.
  int32_t CallInit();
  int32_t CallRead(HyperFile& hf, int32_t level);
  int32_t CallWrite(HyperFile& hf);
  int32_t CallCopyTo(Tag& dest, int32_t flags = 0);
  int32_t CallMessage(int32_t type, void* data);
  int32_t CallGetDDescription(Description& desc, int32_t* flags);
  int32_t CallExecute(Document& doc, Object& op);

  // Description state: dirty after SetDirty(DIRTYFLAGS_DESCRIPTION) until the
  // host rebuilt it; the last build is kept for the attribute manager.
  bool descriptionDirty() const { return descriptionDirty_; }
  void SetDescriptionDirty(bool dirty) { descriptionDirty_ = dirty; }
  // How often the tag said its description changed: a caller compares two
  // readings to learn whether an operation changed it, without a build.
  uint64_t descriptionChanges() const { return descriptionChanges_; }
  void NoteDescriptionChange() { ++descriptionChanges_; }
  const Description* lastDescription() const { return lastDescription_.get(); }
  int32_t lastDescriptionResult() const { return lastDescriptionResult_; }
  int32_t lastDescriptionFlags() const { return lastDescriptionFlags_; }
  uint64_t descriptionBuilds() const { return descriptionBuilds_; }
  void KeepDescription(std::unique_ptr<Description> desc, int32_t result, int32_t flags);

 private:
  friend class Object;

  const TagType* type_;
  void* data_;
  Object* object_ = nullptr;
  bool descriptionDirty_ = false;
  std::unique_ptr<Description> lastDescription_;
  int32_t lastDescriptionResult_ = 0;
  int32_t lastDescriptionFlags_ = 0;
  uint64_t descriptionBuilds_ = 0;
  uint64_t descriptionChanges_ = 0;
};

}  // namespace bvhost
