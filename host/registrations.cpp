/*
 * Keeps the tag types and description resources that plug-ins register, both looked up by plug-in
 * id. A tag type is checked and accepted once, while a description can be replaced. Lookups return
 * pointers into this storage, or null for an unknown id, and Clear makes those pointers invalid.
 */
#include "registrations.h"

namespace bvhost {

bool Registrations::AddTagType(const TagType& type, std::string* error) {
  if (tagTypes_.count(type.id) != 0) {
    if (error) *error = "plug-in id " + std::to_string(type.id) + " is already registered";
    return false;
  }
  if (!type.entry.alloc || !type.entry.free_data) {
    if (error) *error = "tag type " + std::to_string(type.id) + " has no allocator or no free function";
    return false;
  }
  // The copy sits in its own heap object, so its address stays the same as more types are added.
  tagTypes_.emplace(type.id, std::make_unique<TagType>(type));
  return true;
}

const TagType* Registrations::FindTagType(int32_t id) const {
  const auto it = tagTypes_.find(id);
  return it == tagTypes_.end() ? nullptr : it->second.get();
}

std::vector<const TagType*> Registrations::tagTypes() const {
  std::vector<const TagType*> out;
  for (const auto& entry : tagTypes_) out.push_back(entry.second.get());
  return out;
}

void Registrations::AddDescription(int32_t id, const DescriptionResource& description) {
  // A second description for the same id overwrites the first without an error.
  descriptions_[id] = description;
}

const DescriptionResource* Registrations::FindDescription(int32_t id) const {
  const auto it = descriptions_.find(id);
  return it == descriptions_.end() ? nullptr : &it->second;
}

void Registrations::Clear() {
  tagTypes_.clear();
  descriptions_.clear();
}

}  // namespace bvhost
