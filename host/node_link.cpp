/*
 * Stores a link as the target's handle id and looks the node up on each Get; a null document
 * accepts a node of any document.
 */
#include "node_link.h"

#include "node.h"

namespace bvhost {

void Link::Set(const Node* node) { target_ = node ? node->handleId() : 0; }

Node* Link::Get(const Document* doc) const {
  Node* node = Node::FindById(target_);
  if (!node || (doc && node->document() != doc)) return nullptr;
  return node;
}

}  // namespace bvhost
