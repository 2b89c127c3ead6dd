/*
 * Forwards host requests to a tag's plug-in through the entry table of its type, handing over the
 * plug-in's own data object and handles. The calls run inside the guard from pluginCalls() with 0
 * as the fallback, and an absent optional entry point gets its default answer within the guarded
 * lambda. Destruction also goes through the guard to free the plug-in's data.
 */
#include "scene/tag.h"

#include "scene/description.h"
#include "scene/document.h"
#include "scene/hyperfile.h"
#include "scene/object.h"
#include "plugin/guarded_calls.h"

namespace bvhost {

Tag::Tag(GuardedCalls& calls, const TagType& type, void* pluginData)
    : Node(calls, kNodeKind), type_(&type), data_(pluginData) {}

Tag::~Tag() {
  // Left to member destruction, the kept description would go after free_data had run; here it
  // goes while the plug-in's data still exists.
  lastDescription_.reset();
  if (!data_) return;
  pluginCalls().Call("free", 0, [&] {
    type_->entry.free_data(data_);
    return 0;
  });
}

Document* Tag::document() const { return object_ ? object_->document() : nullptr; }

std::string Tag::Describe() const {
  std::string text = "tag '" + type_->name + "' (" + std::to_string(type_->id) + ")";
  if (object_) text += " on " + object_->Describe();
  return text;
}

// A refused call (see GuardedCalls) answers 0, as a failed one does.
int32_t Tag::CallInit() {
  return pluginCalls().Call("init", 0, [&] { return type_->entry.init ? type_->entry.init(data_, handle()) : 1; });
}

int32_t Tag::CallRead(HyperFile& hf, int32_t level) {
  return pluginCalls().Call("read", 0, [&] {
    return type_->entry.read ? type_->entry.read(data_, handle(), hf.handle<BvHyperFile>(), level) : 1;
  });
}

int32_t Tag::CallWrite(HyperFile& hf) {
  return pluginCalls().Call("write", 0, [&] {
    return type_->entry.write ? type_->entry.write(data_, handle(), hf.handle<BvHyperFile>()) : 1;
  });
}

int32_t Tag::CallCopyTo(Tag& dest, int32_t flags) {
  return pluginCalls().Call("copy_to", 0, [&] {
    // A missing copy_to answers 1, which is success with nothing copied by the plug-in.
    if (!type_->entry.copy_to) return 1;
    return type_->entry.copy_to(data_, dest.data_, handle(), dest.handle(), flags, nullptr);
  });
}

int32_t Tag::CallMessage(int32_t type, void* data) {
  return pluginCalls().Call(
      "message", 0, [&] { return type_->entry.message ? type_->entry.message(data_, handle(), type, data) : 1; });
}

int32_t Tag::CallGetDDescription(Description& desc, int32_t* flags) {
  // A missing entry point answers 0 here, not 1 as for init or read: the plug-in described
  // nothing.
  return pluginCalls().Call("get_ddescription", 0, [&] {
    return type_->entry.get_ddescription
               ? type_->entry.get_ddescription(data_, handle(), desc.handle<BvDescription>(), flags)
               : 0;
  });
}

int32_t Tag::CallExecute(Document& doc, Object& op) {
  return pluginCalls().Call("execute", 0, [&] {
    return type_->entry.execute ? type_->entry.execute(data_, handle(), doc.handle(), op.handle(), nullptr, 0, 0) : 0;
  });
}

// Replacing the kept description destroys the previous one, so a pointer taken earlier from
// lastDescription() ends here.
void Tag::KeepDescription(std::unique_ptr<Description> desc, int32_t result, int32_t flags) {
  lastDescription_ = std::move(desc);
  lastDescriptionResult_ = result;
  lastDescriptionFlags_ = flags;
  ++descriptionBuilds_;
}

}  // namespace bvhost
