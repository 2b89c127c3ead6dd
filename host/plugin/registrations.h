// What plug-ins registered with the host: tag types and their descriptions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bv_host_api.h"
#include "resources/resource_folder.h"

namespace bvhost {

struct TagType {
  int32_t id = 0;
  std::string name;
  int32_t info = 0;
  int32_t diskLevel = 0;
  int32_t apiVersion = 0;  // the version the plug-in announced
  BvTagEntryPoints entry{};
  bool hasIcon = false;
  int iconWidth = 0;
  int iconHeight = 0;

  bool isExpression() const { return (info & BV_TAG_EXPRESSION) != 0; }
};

// Registered at start, read by every document's evaluation: read under a
// shared lock. What Find* returns stays valid until Clear().
class Registrations {
 public:
  // False (and nothing kept) when the id is taken or the record is unusable.
  bool AddTagType(const TagType& type, std::string* error);
  const TagType* FindTagType(int32_t id) const;
  std::vector<const TagType*> tagTypes() const;

  // The description is copied: the plug-in may free its resource afterwards.
  void AddDescription(int32_t id, const DescriptionResource& description);
  const DescriptionResource* FindDescription(int32_t id) const;

  void Clear();

 private:
  mutable std::shared_mutex mutex_;
  std::map<int32_t, std::unique_ptr<TagType>> tagTypes_;
  std::map<int32_t, DescriptionResource> descriptions_;
};

}  // namespace bvhost
