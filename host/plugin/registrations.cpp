/*
 * Keeps two tables keyed by plug-in id behind one reader-writer lock, which changes take
 * exclusively and lookups share. The pointers handed out are used after the lock is released; this
 * works because adding another entry to a std::map moves none of those already there.
 */
#include "plugin/registrations.h"

namespace bvhost {

bool Registrations::AddTagType(const TagType& type, std::string* error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (tagTypes_.count(type.id) != 0) {
    if (error) *error = "plug-in id " + std::to_string(type.id) + " is already registered";
    return false;
  }
  if (!type.entry.alloc || !type.entry.free_data) {
    if (error) *error = "tag type " + std::to_string(type.id) + " has no allocator or no free function";
    return false;
  }
  tagTypes_.emplace(type.id, std::make_unique<TagType>(type));
  return true;
}

const TagType* Registrations::FindTagType(int32_t id) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto it = tagTypes_.find(id);
  return it == tagTypes_.end() ? nullptr : it->second.get();
}

std::vector<const TagType*> Registrations::tagTypes() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  std::vector<const TagType*> out;
  // The map is sorted, so the list runs by ascending id, not by order of registration.
  for (const auto& entry : tagTypes_) out.push_back(entry.second.get());
  return out;
}

void Registrations::AddDescription(int32_t id, const DescriptionResource& description) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Unlike a tag type, a repeated id is no error: the new description overwrites the stored one in
  // place.
  descriptions_[id] = description;
}

const DescriptionResource* Registrations::FindDescription(int32_t id) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto it = descriptions_.find(id);
  return it == descriptions_.end() ? nullptr : &it->second;
}

void Registrations::Clear() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  tagTypes_.clear();
  descriptions_.clear();
}

}  // namespace bvhost
