// What the Host reports: failures it contained, what the plug-in left live, and
// its leaks.
#include "boundary/host.h"

#include <sstream>

namespace bvhost {

// Counts what is still live and puts it into words. Leaks joins the allocator's figures with
// liveObjects, and ToString prints one line of totals, then a line for each allocation site.
// liveTags walks the open documents and the removed nodes under nodesMutex_.
std::string LeakReport::ToString() const {
  std::ostringstream out;
  out << blocks << " blocks (" << bytes << " bytes), " << objects.strings << " strings, " << objects.links << " links, "
      << objects.bitmaps << " bitmaps, " << objects.resources << " resources, " << objects.detachedNodes
      << " removed nodes";
  for (const auto& site : sites)
    out << "\n  " << site.file << ":" << site.line << ": " << site.blocks << " blocks, " << site.bytes << " bytes";
  return out.str();
}

void Host::NoteContainedFailure(Entry e) noexcept {
  calls_.Fail(e);
  guarded_.NoteContainedFailure();
}

size_t Host::liveTags() const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  size_t live = 0;
  auto onObject = [&](const Object& op) {
    // The comparison adds 1 or 0: of three tags, one without plug-in data, 2 are counted.
    for (const Tag* tag : op.tags()) live += tag->pluginData() != nullptr;
  };
  for (const auto& doc : documents_)
    for (const Object* op : doc->objects()) onObject(*op);
  for (const auto& node : detached_) {
    // A removed object still carries its tags, and a tag can also be removed alone, so both cases
    // are looked at.
    if (const Object* op = node->AsObject()) onObject(*op);
    if (const Tag* tag = node->AsTag()) live += tag->pluginData() != nullptr;
  }
  return live;
}

LiveObjects Host::liveObjects() const {
  LiveObjects live;
  live.strings = strings_.live();
  live.links = links_.live();
  live.bitmaps = bitmaps_.live();
  live.resources = resources_.live();
  {
    // The lock covers the node count alone, not the counters read above.
    std::lock_guard<std::mutex> lock(nodesMutex_);
    live.detachedNodes = detached_.size();
  }
  return live;
}

LeakReport Host::Leaks() const {
  LeakReport report;
  report.blocks = memory_.liveBlocks();
  report.bytes = memory_.liveBytes();
  report.objects = liveObjects();
  report.sites = memory_.LiveBySite();
  return report;
}

}  // namespace bvhost
