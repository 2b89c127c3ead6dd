/*
 * Resolves a weak node reference afresh at each Get, so deletion or a change of document shows at
 * once.
 */
#include "scene/node_link.h"

#include "scene/node.h"

namespace bvhost {

void Link::Set(const Node* node) { target_ = WeakRef(node); }

Node* Link::Get(const Document* doc) const {
  Node* node = target_.Get<Node>();
  if (!node || (doc && node->document() != doc)) return nullptr;
  return node;
}

}  // namespace bvhost
