/*
 * Edits and resolves an ordered list of weak object references. Entries whose object is gone keep
 * their place, so indexes change only through edits, and each lookup goes through Resolve to
 * decide whether an entry still counts.
 */
#include "scene/inexclude.h"

#include <algorithm>

#include "scene/document.h"
#include "scene/object.h"

namespace bvhost {

void InExcludeList::Append(const Object* op) { entries_.push_back(WeakRef(op)); }

void InExcludeList::Insert(int32_t index, const Object* op) {
  const auto at = static_cast<size_t>(std::clamp<int32_t>(index, 0, count()));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), WeakRef(op));
}

bool InExcludeList::Set(int32_t index, const Object* op) {
  if (index < 0 || index >= count()) return false;
  entries_[static_cast<size_t>(index)] = WeakRef(op);
  return true;
}

bool InExcludeList::Remove(int32_t index) {
  if (index < 0 || index >= count()) return false;
  entries_.erase(entries_.begin() + index);
  return true;
}

bool InExcludeList::Move(int32_t from, int32_t to) {
  if (from < 0 || from >= count() || to < 0 || to >= count()) return false;
  // Copied before the erase, which shifts later entries down. Moving 0 to 2 in A B C D leaves B C
  // D, and inserting at 2 gives B C A D, so `to` is the final index in both directions.
  const WeakRef entry = entries_[static_cast<size_t>(from)];
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, entry);
  return true;
}

Object* InExcludeList::Resolve(int32_t index, const Document* doc) const {
  if (index < 0 || index >= count()) return nullptr;
  Object* op = AsObject(entries_[static_cast<size_t>(index)].Get<Node>());
  if (!op || (doc && op->document() != doc)) return nullptr;
  return op;
}

int32_t InExcludeList::IndexOf(const Object* op, const Document* doc) const {
  // Dead entries resolve to null as well, so a null op would otherwise match the first of them.
  if (!op) return -1;
  for (int32_t i = 0; i < count(); ++i)
    if (Resolve(i, doc) == op) return i;
  return -1;
}

}  // namespace bvhost
