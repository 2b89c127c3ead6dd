// Documents: frame rate, current time and the objects of a scene, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bv_host_api.h"
#include "scene/node.h"
#include "scene/evaluation.h"
#include "scene/object.h"

namespace bvhost {

constexpr int32_t kDocumentType = 110059;

// The frame range a new document spans (what plays, renders and converts).
constexpr int32_t kDefaultFirstFrame = 0;
constexpr int32_t kDefaultLastFrame = 90;
// The range is kept among the document's settings, in its container, so that
// scene files carry it; a document that never had it set (an older file
// included) has the default and stores nothing.
constexpr int32_t kDocumentFirstFrame = 1;
constexpr int32_t kDocumentLastFrame = 2;

class Document : public Node {
 public:
  static constexpr NodeKind kNodeKind = NodeKind::kDocument;

  Document(DocumentOwner& owner, int32_t fps);
  ~Document() override;

  int32_t type() const override { return kDocumentType; }
  Document* document() const override { return const_cast<Document*>(this); }
  std::string Describe() const override;

  int32_t fps() const { return fps_; }
  void SetFps(int32_t fps) { fps_ = fps; }
  const BvTime& time() const { return time_; }
  void SetTime(const BvTime& t) { time_ = t; }
  // The time frame / fps.
  void SetFrame(int32_t frame);
  // The frame shown for the current time (see FrameOf).
  int32_t currentFrame() const;

  // The frame range, in frames; the last is never below the first (a
  // damaged file's range is read as ending where it starts).
  int32_t firstFrame() const;
  int32_t lastFrame() const;
  // Its first and last time at the document's rate.
  BvTime minTime() const;
  BvTime maxTime() const;
  // False, changing nothing, when last lies before first.
  bool SetFrameRange(int32_t first, int32_t last);

  Object& AddObject(std::string name, int32_t type = kNullObjectType);
  std::vector<Object*> objects() const;
  Object* FindObject(const std::string& name) const;
  // Position in the object list, or -1.
  int32_t IndexOf(const Object* op) const;

  // Ownership moves, used by the host. position < 0: at the end.
  Object& AttachObject(std::unique_ptr<Object> op, int32_t position = -1);
  std::unique_ptr<Object> DetachObject(Object& op);

  // Evaluates the document as a host does: the animation first (every
  // track's value at the time of the current frame goes to its parameter,
  // unless the host plays no animation), then every expression tag
  // (BV_TAG_EXPRESSION) executes, objects in order and each object's tags in
  // order; then, with immediate rebuilds, the descriptions that became dirty
  // are rebuilt. Returns the number of tags executed. Allocates nothing once
  // the order of as many tags has been taken before.
  int Execute();
  // The animation step alone: every object plays its tracks at the time of
  // the current frame (Object::PlayTracks), in order. Allocates nothing.
  void PlayTracks();

 private:
  DocumentOwner& owner_;
  int32_t fps_;
  BvTime time_{0.0, 1.0};
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<WeakRef> order_;  // Execute's, kept for its capacity
};

}  // namespace bvhost
