// The Host driving tags: messages, button presses and records, and the queue of
// descriptions to rebuild (at once after a change, or late, when drawn).
#include "boundary/host.h"

#include <algorithm>
#include <utility>

namespace bvhost {

int32_t Host::SendTagMessage(Tag& tag, int32_t type, void* data) {
  const int32_t result = tag.CallMessage(type, data);
  RebuildAfterChange(tag.document());
  return result;
}

int32_t Host::PressButton(Tag& tag, int32_t buttonId) {
  BvDescriptionCommand command{};
  command.id = MakeDescId(buttonId, BV_DTYPE_NONE, 0);
  return SendTagMessage(tag, BV_MSG_DESCRIPTION_COMMAND, &command);
}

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

std::vector<int32_t> Host::WriteRecord(Tag& tag, bool* ok) {
  HyperFile hf;
  const int32_t result = tag.CallWrite(hf);
  if (ok) *ok = result != 0 && !hf.error();
  RebuildAfterChange(tag.document());
  return hf.values();
}

bool Host::ReadRecord(Tag& tag, std::vector<int32_t> record, int32_t level) {
  HyperFile hf(std::move(record));
  const int32_t result = tag.CallRead(hf, level);
  RebuildAfterChange(tag.document());
  return result != 0 && !hf.error();
}

}  // namespace bvhost
