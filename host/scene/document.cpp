#include "scene/document.h"

#include <algorithm>
#include <utility>

#include "base/doc_time.h"
#include "scene/tag.h"
#include "scene/track.h"

namespace bvhost {

Document::Document(DocumentOwner& owner, int32_t fps)
    : Node(owner.pluginCalls(), kNodeKind), owner_(owner), fps_(fps) {}

Document::~Document() {
  // Objects go last to first. Each leaves the list and loses its document before it is destroyed,
  // so its destructor does not run while the document still lists it.
  while (!objects_.empty()) {
    std::unique_ptr<Object> op = std::move(objects_.back());
    objects_.pop_back();
    op->document_ = nullptr;
    op.reset();
  }
}

std::string Document::Describe() const { return "document"; }

void Document::SetFrame(int32_t frame) { time_ = TimeOfFrame(frame, fps_); }

int32_t Document::currentFrame() const { return FrameOf(time_, fps_); }

int32_t Document::firstFrame() const { return data().GetInt32(kDocumentFirstFrame, kDefaultFirstFrame); }

// With a first frame of 120 stored and no last one, the default 90 is raised to 120.
int32_t Document::lastFrame() const {
  return std::max(data().GetInt32(kDocumentLastFrame, kDefaultLastFrame), firstFrame());
}

BvTime Document::minTime() const { return TimeOfFrame(firstFrame(), fps_); }

BvTime Document::maxTime() const { return TimeOfFrame(lastFrame(), fps_); }

bool Document::SetFrameRange(int32_t first, int32_t last) {
  // Checked before either write, so a refusal leaves both ends as they were. Equal ends are
  // accepted as a range of one frame.
  if (last < first) return false;
  data().SetInt32(kDocumentFirstFrame, first);
  data().SetInt32(kDocumentLastFrame, last);
  return true;
}

Object& Document::AddObject(std::string name, int32_t type) {
  return AttachObject(std::make_unique<Object>(pluginCalls(), std::move(name), type));
}

std::vector<Object*> Document::objects() const {
  std::vector<Object*> out;
  for (const auto& op : objects_) out.push_back(op.get());
  return out;
}

Object* Document::FindObject(const std::string& name) const {
  for (const auto& op : objects_)
    if (op->name() == name) return op.get();
  return nullptr;
}

int32_t Document::IndexOf(const Object* op) const {
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i].get() == op) return static_cast<int32_t>(i);
  return -1;
}

// `op` must not be null. In a list of 3, position 1 puts it before the second object, while -1 or
// 7 appends it.
Object& Document::AttachObject(std::unique_ptr<Object> op, int32_t position) {
  Object& ref = *op;
  ref.document_ = this;
  const auto at =
      position < 0 || static_cast<size_t>(position) > objects_.size() ? objects_.size() : static_cast<size_t>(position);
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(at), std::move(op));
  return ref;
}

std::unique_ptr<Object> Document::DetachObject(Object& op) {
  const auto it = std::find_if(objects_.begin(), objects_.end(), [&](const auto& o) { return o.get() == &op; });
  // An object that is not in this document is left alone. Otherwise the caller becomes the owner,
  // and dropping the result deletes the object.
  if (it == objects_.end()) return nullptr;
  std::unique_ptr<Object> owned = std::move(*it);
  objects_.erase(it);
  owned->document_ = nullptr;
  return owned;
}

// At the time of the frame shown, as the tags see it: between two frames a
// track shows its frame's value, also before 0, where the frame of a time is
// the later one (its quotient is truncated) and the keys' time the earlier.
void Document::PlayTracks() {
  const BvTime at = fps_ > 0 ? TimeOfFrame(currentFrame(), fps_) : time_;
  for (const auto& op : objects_) op->PlayTracks(at);
}

int Document::Execute() {
  if (owner_.playsAnimation()) PlayTracks();
  // The plug-in may detach nodes while it runs, so the order is taken first
  // and every tag is looked up again before its call. Its storage is the
  // document's, kept from frame to frame, so that a frame allocates nothing;
  // held aside while in use, so an evaluation from inside one is safe.
  std::vector<WeakRef> order;
  // Leaves order_ empty while tags run: a nested Execute fills a buffer of its own and cannot
  // overwrite the list being walked here.
  order.swap(order_);
  order.clear();
  for (const auto& op : objects_)
    for (const auto& tag : op->tags_)
      if (tag->tagType().isExpression()) order.emplace_back(tag.get());

  int executed = 0;
  for (const WeakRef& ref : order) {
    Tag* tag = bvhost::AsTag(ref.Get<Node>());
    // A tag that an earlier one deleted or moved out of this document is skipped and not counted.
    if (!tag || tag->document() != this) continue;
    tag->CallExecute(*this, *tag->object());
    ++executed;
  }
  order_.swap(order);
  owner_.RebuildAfterChange(this);
  return executed;
}

}  // namespace bvhost
