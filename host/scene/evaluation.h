// What a document asks of the application that owns it: the guarded calls
// into the plug-in, whether the animation plays before the tags run, and what
// follows a change (the rebuild of the descriptions that became dirty). The
// scene knows the order of an evaluation; the host above it decides these.
#pragma once

namespace bvhost {

class Document;
class GuardedCalls;

class DocumentOwner {
 public:
  virtual GuardedCalls& pluginCalls() = 0;
  virtual bool playsAnimation() const = 0;
  // What every operation that may have changed a tag in `doc` does last.
  virtual void RebuildAfterChange(const Document* doc) = 0;

 protected:
  ~DocumentOwner() = default;
};

}  // namespace bvhost
