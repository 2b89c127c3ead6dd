/*
 * Turns a description resource into element containers and answers what is shown of them. Load
 * fills one container per element; Label and Cycle look the element up through Find and read its
 * container, so edits made there after loading show in their answers.
 */
#include "scene/description.h"

#include <algorithm>

#include "scene/track.h"

namespace bvhost {

Description::Description(const BvDescID& single) : Handled(kHandleKind), single_(SanitizeDescId(single)) {}

void Description::Load(const DescriptionResource& resource) {
  // Destroys the earlier elements, so a pointer from Find must not be kept across a reload. The
  // single id, if any, stays.
  elements_.clear();
  name_ = resource.name;
  for (const DescElement& info : resource.elements) {
    auto element = std::make_unique<Element>();
    element->info = info;
    element->id = MakeDescId(info.id, DescTypeOfKind(info.kind), 0);
    // An element without a label gets no name key, so Label gives nothing for it instead of an
    // empty string.
    if (!info.label.empty()) element->bc.SetString(BV_DESC_NAME, info.label);
    if (info.hasCycle) {
      Container& cycle = element->bc.SetContainer(BV_DESC_CYCLE);
      for (const CycleEntry& entry : info.cycle) cycle.SetString(entry.key, entry.label);
    }
    elements_.push_back(std::move(element));
  }
  loaded_ = true;
}

Description::Element* Description::Find(int32_t id) {
  // Id 0 finds nothing, even if an element carries it.
  for (auto& e : elements_)
    if (e->info.id == id && id != 0) return e.get();
  return nullptr;
}

const Description::Element* Description::Find(int32_t id) const { return const_cast<Description*>(this)->Find(id); }

std::optional<std::string> Description::Label(int32_t id) const {
  const Element* e = Find(id);
  return e ? e->bc.GetString(BV_DESC_NAME) : std::nullopt;
}

std::map<int32_t, std::string> Description::Cycle(int32_t id) const {
  std::map<int32_t, std::string> out;
  const Element* e = Find(id);
  const Container* cycle = e ? e->bc.GetContainer(BV_DESC_CYCLE) : nullptr;
  if (!cycle) return out;
  // Entries the plug-in stored as something other than a string are left out.
  for (int32_t key : cycle->Keys())
    if (auto label = cycle->GetString(key)) out.emplace(key, *label);
  return out;
}

// {1000} is part of {1000, 1}: one level matches and a.depth is 1. The other way round one level
// still matches, but a.depth is 2, so the result is false.
bool DescIdIsPartOf(const BvDescID& id, const BvDescID& cmp, int32_t* pos) {
  const BvDescID a = SanitizeDescId(id);
  const BvDescID b = SanitizeDescId(cmp);
  int32_t matched = 0;
  while (matched < a.depth && matched < b.depth && a.level[matched].id == b.level[matched].id) ++matched;
  if (pos) *pos = matched;
  return matched == a.depth;
}

int32_t DescTypeOfKind(const std::string& kind) {
  if (kind == "LONG" || kind == "BOOL") return BV_DTYPE_LONG;
  if (kind == "REAL") return BV_DTYPE_REAL;
  if (kind == "BUTTON") return BV_DTYPE_BUTTON;
  return BV_DTYPE_NONE;
}

}  // namespace bvhost
