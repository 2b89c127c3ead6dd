#include "boundary/host.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "boundary/host_table.h"
#include "plugin/plugin_library.h"

namespace bvhost {

std::string LeakReport::ToString() const {
  std::ostringstream out;
  out << blocks << " blocks (" << bytes << " bytes), " << objects.strings << " strings, " << objects.links << " links, "
      << objects.bitmaps << " bitmaps, " << objects.resources << " resources, " << objects.detachedNodes
      << " removed nodes";
  for (const auto& site : sites)
    out << "\n  " << site.file << ":" << site.line << ": " << site.blocks << " blocks, " << site.bytes << " bytes";
  return out.str();
}

Host::Host(int32_t apiVersion) : Handled(kHandleKind), table_(MakeHostTable(apiVersion, handle<BvHost>())) {}

Host::~Host() { Unload(); }

// ---- the plug-in library ----------------------------------------------------

bool Host::OpenLibrary(const std::filesystem::path& file, std::string* error) {
  if (library_) {
    if (error) *error = "a plug-in library is already open";
    return false;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) absolute = file;
  library_ = PluginLibrary::Open(absolute, error);
  if (!library_) return false;
  libraryPath_ = absolute.u8string();
  unloadReport_.reset();
  return true;
}

int32_t Host::CallMain(int32_t action, void* p1, void* p2, void* p3) {
  if (!library_ || guarded_.refused()) return 0;
  if (action == BV_ACTION_SYSTEM_START) ++startsToEnd_;
  if (action == BV_ACTION_END && startsToEnd_ > 0) --startsToEnd_;
  const BvMainFunc main = library_->main();
  return guarded_.Call("c4d_main", 0, [&] { return main(action, p1, p2, p3); });
}

void Host::NoteContainedFailure(Entry e) noexcept {
  calls_.Fail(e);
  guarded_.NoteContainedFailure();
}

size_t Host::liveTags() const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  size_t live = 0;
  auto onObject = [&](const Object& op) {
    for (const Tag* tag : op.tags()) live += tag->pluginData() != nullptr;
  };
  for (const auto& doc : documents_)
    for (const Object* op : doc->objects()) onObject(*op);
  for (const auto& node : detached_) {
    if (const Object* op = node->AsObject()) onObject(*op);
    if (const Tag* tag = node->AsTag()) live += tag->pluginData() != nullptr;
  }
  return live;
}

int32_t Host::SystemStart() {
  return CallMain(BV_ACTION_SYSTEM_START, &table_, nullptr, const_cast<char*>(libraryPath_.c_str()));
}

int32_t Host::SystemStart(int32_t apiVersion, const char* libraryPath) {
  table_.api_version = apiVersion;
  return CallMain(BV_ACTION_SYSTEM_START, &table_, nullptr, const_cast<char*>(libraryPath));
}

int32_t Host::SendPluginMessage(int32_t id, void* data) {
  return CallMain(BV_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<intptr_t>(id)), data, nullptr);
}

int32_t Host::Start() { return CallMain(BV_ACTION_START, nullptr, nullptr, nullptr); }

int32_t Host::End() {
  const bool last = startsToEnd_ == 1 && library_ && !guarded_.refused();
  const size_t live = last ? liveTags() : 0;
  const int32_t result = CallMain(BV_ACTION_END, nullptr, nullptr, nullptr);
  if (live > 0) {
    guarded_.SetRefused(true);
    ReportMisuse("end (action 3) while " + std::to_string(live) + (live == 1 ? " tag" : " tags") +
                 " of the library live: the host calls into the library no more");
  }
  return result;
}

BootResult Host::Boot() {
  BootResult r;
  r.systemStart = SystemStart();
  r.loadResources = SendPluginMessage(BV_PLUGINMESSAGE_INIT_SYS);
  r.start = Start();
  return r;
}

LeakReport Host::Unload() {
  const size_t detachedBefore = detached_.size();
  // Scene first: tag data goes back to the plug-in while it is still running.
  while (!documents_.empty()) {
    std::unique_ptr<Document> doc = std::move(documents_.back());
    documents_.pop_back();
    doc.reset();
  }
  while (!detached_.empty()) {
    std::unique_ptr<Node> node = std::move(detached_.back());
    detached_.pop_back();
    node.reset();
  }
  dirtyTags_.clear();
  while (library_ && startsToEnd_ > 0 && !guarded_.refused()) End();

  LeakReport report = Leaks();
  report.objects.detachedNodes = detachedBefore;
  if (library_) {
    registrations_.Clear();
    library_.reset();
    startsToEnd_ = 0;
    guarded_.SetRefused(false);
    unloadReport_ = report;
  }
  return report;
}

// ---- documents and nodes ----------------------------------------------------

Document& Host::NewDocument(int32_t fps) {
  auto doc = std::make_unique<Document>(*this, fps);
  Document& ref = *doc;
  std::lock_guard<std::mutex> lock(nodesMutex_);
  documents_.push_back(std::move(doc));
  return ref;
}

std::vector<Document*> Host::AdoptDocuments(std::vector<std::unique_ptr<Document>> docs) {
  std::vector<Document*> out;
  out.reserve(docs.size());
  std::lock_guard<std::mutex> lock(nodesMutex_);
  documents_.reserve(documents_.size() + docs.size());
  for (auto& doc : docs) {
    out.push_back(doc.get());
    documents_.push_back(std::move(doc));
  }
  return out;
}

std::vector<Document*> Host::documents() const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  std::vector<Document*> out;
  for (const auto& d : documents_) out.push_back(d.get());
  return out;
}

void Host::CloseDocument(Document& doc) {
  std::unique_ptr<Document> owned;
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    const auto it = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == &doc; });
    if (it == documents_.end()) return;
    owned = std::move(*it);
    documents_.erase(it);
  }
  // Destroyed outside the lock: the plug-in frees its tags' data meanwhile.
  owned.reset();
  ForgetDirty(&doc);
}

void Host::ForgetDirty(const Document* doc) {
  std::lock_guard<std::mutex> lock(dirtyMutex_);
  dirtyTags_.erase(
      std::remove_if(dirtyTags_.begin(), dirtyTags_.end(), [&](const DirtyTag& d) { return d.doc == doc; }),
      dirtyTags_.end());
}

Tag* Host::CreateTag(Object& op, int32_t type, std::string* error) {
  const TagType* tagType = registrations_.FindTagType(type);
  if (!tagType) {
    if (error) *error = "tag type " + std::to_string(type) + " is not registered";
    return nullptr;
  }
  std::unique_ptr<Tag> tag = MakeTag(*tagType);
  if (!tag) {
    if (error) *error = "the allocator of tag type " + std::to_string(type) + " gave nothing";
    return nullptr;
  }
  if (!tag->CallInit()) {
    if (error) *error = "init of tag type " + std::to_string(type) + " failed";
    return nullptr;
  }
  Tag& attached = op.AttachTag(std::move(tag));
  RebuildAfterChange(op.document());
  return &attached;
}

DuplicateResult Host::DuplicateTag(Tag& source, Object& dest) {
  DuplicateResult result;
  const TagType& type = source.tagType();
  std::unique_ptr<Tag> tag = MakeTag(type);
  if (!tag) {
    result.error = "the allocator of tag type " + std::to_string(type.id) + " gave nothing";
    return result;
  }
  if (!tag->CallInit()) {
    result.error = "init of tag type " + std::to_string(type.id) + " failed";
    return result;
  }
  tag->data() = source.data();
  result.copied = source.CallCopyTo(*tag, 0) != 0;
  if (!result.copied) result.error = "copy_to reported failure";
  result.tag = &dest.AttachTag(std::move(tag));
  RebuildAfterChange(dest.document());
  if (source.document() != dest.document()) RebuildAfterChange(source.document());
  return result;
}

std::unique_ptr<Tag> Host::MakeTag(const TagType& type) {
  // The host's node is made first, so that a host without memory for it
  // never holds plug-in data it cannot give back.
  auto tag = std::make_unique<Tag>(guarded_, type, nullptr);
  void* data = guarded_.Call<void*>("alloc", nullptr, [&] { return type.entry.alloc(); });
  if (!data) return nullptr;
  tag->AdoptData(data);
  return tag;
}

std::unique_ptr<Node> Host::TakeDetached(const Node& node) {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  const auto it = std::find_if(detached_.begin(), detached_.end(), [&](const auto& n) { return n.get() == &node; });
  if (it == detached_.end()) return nullptr;
  std::unique_ptr<Node> owned = std::move(*it);
  detached_.erase(it);
  return owned;
}

std::unique_ptr<Node> Host::TakeNode(Node& node) {
  if (auto owned = TakeDetached(node)) return owned;
  switch (node.kind()) {
    case NodeKind::kDocument: {
      std::lock_guard<std::mutex> lock(nodesMutex_);
      const auto it =
          std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == &node; });
      if (it == documents_.end()) return nullptr;
      std::unique_ptr<Node> owned = std::move(*it);
      documents_.erase(it);
      return owned;
    }
    case NodeKind::kObject: {
      Object& op = *node.AsObject();
      Document* doc = op.document();
      return doc ? doc->DetachObject(op) : nullptr;
    }
    case NodeKind::kTag: {
      Tag& tag = *node.AsTag();
      return tag.object() ? tag.object()->DetachTag(tag) : nullptr;
    }
    case NodeKind::kTrack: {
      Track& track = *node.AsTrack();
      return track.object() ? track.object()->DetachTrack(track) : nullptr;
    }
  }
  return nullptr;
}

void Host::Remove(Node& node) {
  // Documents are closed, not removed; removed nodes stay removed.
  if (node.kind() == NodeKind::kDocument) return;
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    if (std::any_of(detached_.begin(), detached_.end(), [&](const auto& n) { return n.get() == &node; })) return;
  }
  if (auto owned = TakeNode(node)) {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    detached_.push_back(std::move(owned));
  }
}

void Host::Delete(Node& node) {
  const Document* doc = node.AsDocument();
  std::unique_ptr<Node> owned = TakeNode(node);
  owned.reset();
  if (doc) ForgetDirty(doc);
}

std::vector<Node*> Host::detachedNodes() const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  std::vector<Node*> out;
  for (const auto& n : detached_) out.push_back(n.get());
  return out;
}

Track& Host::AllocTrack(const BvDescID& id) {
  auto track = std::make_unique<Track>(guarded_, id);
  Track& ref = *track;
  std::lock_guard<std::mutex> lock(nodesMutex_);
  detached_.push_back(std::move(track));
  return ref;
}

void Host::InsertTrackSorted(Object& op, Track& track) {
  std::unique_ptr<Node> owned = TakeNode(track);
  if (!owned) return;
  op.AttachTrackSorted(std::unique_ptr<Track>(static_cast<Track*>(owned.release())));
}

// ---- driving tags -----------------------------------------------------------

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

// ---- accounting ---------------------------------------------------------------

LiveObjects Host::liveObjects() const {
  LiveObjects live;
  live.strings = strings_.live();
  live.links = links_.live();
  live.bitmaps = bitmaps_.live();
  live.resources = resources_.live();
  {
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
