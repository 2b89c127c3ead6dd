// Descriptions: the parameter layout of a node as the attribute manager
// shows it. Loading one fills it from a registered description resource, one
// element container per element; the plug-in may then edit the containers
// (for instance the cycle entries of a drop-down).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bv_host_api.h"
#include "scene/container.h"
#include "base/handles.h"
#include "resources/resource_folder.h"

namespace bvhost {

class Description : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kDescription;

  struct Element {
    DescElement info;
    BvDescID id{};
    Container bc;
  };

  // A build of the whole description.
  Description() : Handled(kHandleKind) {}
  // A build of the one element `single`.
  explicit Description(const BvDescID& single);
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;

  // Null for a whole build.
  const BvDescID* singleId() const { return single_ ? &*single_ : nullptr; }

  // Replaces what was loaded.
  void Load(const DescriptionResource& resource);
  bool loaded() const { return loaded_; }
  const std::string& name() const { return name_; }

  const std::vector<std::unique_ptr<Element>>& elements() const { return elements_; }
  Element* Find(int32_t id);
  const Element* Find(int32_t id) const;

  // What the attribute manager shows of an element: its label, and its cycle
  // entries (key -> label) as the element container holds them now.
  std::optional<std::string> Label(int32_t id) const;
  std::map<int32_t, std::string> Cycle(int32_t id) const;

 private:
  std::optional<BvDescID> single_;
  bool loaded_ = false;
  std::string name_;
  std::vector<std::unique_ptr<Element>> elements_;
};

// DescID::IsPartOf: true when `cmp` starts with all of `id`'s levels. Only the
// level ids are compared. *pos (when given) gets the number of leading levels
// that match.
bool DescIdIsPartOf(const BvDescID& id, const BvDescID& cmp, int32_t* pos);

// The data type a description element's id carries, by its resource kind.
int32_t DescTypeOfKind(const std::string& kind);

}  // namespace bvhost
