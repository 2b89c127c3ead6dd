// The Host's queue of descriptions to rebuild: a tag marked changed is built
// again at once after the change, or late, when the attribute manager draws
// it.
#include "boundary/host.h"

#include <algorithm>
#include <utility>

namespace bvhost {

DescriptionBuild Host::BuildDescription(Tag& tag, const BvDescID* single) {
  DescriptionBuild build;
  build.description = single ? std::make_unique<Description>(*single) : std::make_unique<Description>();
  if (tag.tagType().entry.get_ddescription) {
    build.result = tag.CallGetDDescription(*build.description, &build.flags);
  } else if (const DescriptionResource* res = registrations_.FindDescription(tag.type())) {
    // Without a description function of its own the registered one is shown.
    build.description->Load(*res);
    build.result = 1;
    build.flags = BV_DESCFLAGS_DESC_LOADED;
  }
  return build;
}

void Host::MarkDescriptionDirty(Tag& tag) {
  if (!tag.descriptionDirty()) {
    std::lock_guard<std::mutex> lock(dirtyMutex_);
    dirtyTags_.push_back(DirtyTag{WeakRef(&tag), tag.document()});
  }
  tag.SetDescriptionDirty(true);
  tag.NoteDescriptionChange();
}

void Host::RebuildAfterChange(const Document* doc) {
  if (rebuild_ == DescriptionRebuild::kImmediate) RebuildDirtyDescriptions(doc);
}

void Host::KeepBuild(Tag& tag) {
  // Cleared first: a build that marks its own tag dirty again waits for the
  // next round. A build that fails leaves the tag due.
  tag.SetDescriptionDirty(false);
  try {
    DescriptionBuild build = BuildDescription(tag);
    tag.KeepDescription(std::move(build.description), build.result, build.flags);
  } catch (...) {
    tag.SetDescriptionDirty(true);
    throw;
  }
}

void Host::RebuildDirtyDescriptions() {
  // A build that marks its own tag dirty again waits for the next round.
  std::vector<DirtyTag> pending;
  {
    std::lock_guard<std::mutex> lock(dirtyMutex_);
    pending.swap(dirtyTags_);
  }
  Rebuild(pending);
}

void Host::RebuildDirtyDescriptions(const Document* doc) {
  std::vector<DirtyTag> pending;
  {
    std::lock_guard<std::mutex> lock(dirtyMutex_);
    const auto others =
        std::stable_partition(dirtyTags_.begin(), dirtyTags_.end(), [&](const DirtyTag& d) { return d.doc == doc; });
    pending.assign(dirtyTags_.begin(), others);
    dirtyTags_.erase(dirtyTags_.begin(), others);
  }
  Rebuild(pending);
}

void Host::Rebuild(const std::vector<DirtyTag>& pending) {
  size_t done = 0;
  try {
    for (; done < pending.size(); ++done) {
      Tag* tag = AsTag(pending[done].tag.Get<Node>());
      if (tag && tag->descriptionDirty()) KeepBuild(*tag);
    }
  } catch (...) {
    // Out of memory half way: what was not built stays due.
    std::lock_guard<std::mutex> lock(dirtyMutex_);
    dirtyTags_.insert(dirtyTags_.end(), pending.begin() + static_cast<std::ptrdiff_t>(done), pending.end());
    throw;
  }
}

const Description* Host::ShowDescription(Tag& tag) {
  if (!tag.lastDescription() || tag.descriptionDirty() || tag.lastDescriptionResult() == 0) KeepBuild(tag);
  return tag.lastDescriptionResult() != 0 ? tag.lastDescription() : nullptr;
}

}  // namespace bvhost
