// Weak references the plug-in keeps between calls (BaseLink): they resolve to
// null once the node is gone, also when a new node got its handle since.
#pragma once

#include <cstdint>

#include "base/handles.h"

namespace bvhost {

class Document;
class Node;

class Link : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kLink;

  Link() : Handled(kHandleKind) {}

  void Set(const Node* node);
  // The node, or null when it was deleted or (with a document given) is not
  // part of that document.
  Node* Get(const Document* doc) const;

 private:
  WeakRef target_;
};

}  // namespace bvhost
