// In/Exclude lists (BV_CUSTOMDATATYPE_INEXCLUDE_LIST): ordered entries that refer to
// objects weakly, so an entry whose object is deleted resolves to null, also
// when a new object got the deleted one's handle.
#pragma once

#include <cstdint>
#include <vector>

#include "base/handles.h"

namespace bvhost {

class Document;
class Object;

class InExcludeList : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kInExclude;

  InExcludeList() : Handled(kHandleKind) {}
  InExcludeList(const InExcludeList&) = default;
  InExcludeList& operator=(const InExcludeList&) = default;
  ~InExcludeList() override = default;

  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  // An entry made from null refers to nothing (its id() is 0).
  const std::vector<WeakRef>& entries() const { return entries_; }

  void Append(const Object* op);
  // Index clamped into [0, count].
  void Insert(int32_t index, const Object* op);
  bool Set(int32_t index, const Object* op);
  bool Remove(int32_t index);
  // Moves entry `from` so that it ends up at index `to`.
  bool Move(int32_t from, int32_t to);
  void Clear() { entries_.clear(); }

  // The object of entry `index`; null when out of range, deleted, or (with a
  // document given) not in that document.
  Object* Resolve(int32_t index, const Document* doc) const;
  // Index of the first entry that resolves to op in doc, or -1.
  int32_t IndexOf(const Object* op, const Document* doc) const;

 private:
  std::vector<WeakRef> entries_;
};

}  // namespace bvhost
