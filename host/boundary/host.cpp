// The Host's documents and nodes: it owns every document and every node taken
// out of one, makes tags through the plug-in's allocator, and destroys nodes.
#include "boundary/host.h"

#include <algorithm>
#include <utility>

namespace bvhost {

// The document lives on the heap, so the returned reference stays good while documents_ grows,
// until the document is taken out and destroyed.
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
  // Both vectors have their room before the first move, so a lack of memory cannot leave
  // documents_ holding just some of the new documents.
  documents_.reserve(documents_.size() + docs.size());
  for (auto& doc : docs) {
    out.push_back(doc.get());
    documents_.push_back(std::move(doc));
  }
  return out;
}

// A snapshot of plain pointers: the lock is gone on return, so a document closed afterwards leaves
// its pointer dangling.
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
  // Comes last so that entries queued for the document while it was being destroyed go too. The
  // address is only compared here, never followed.
  ForgetDirty(&doc);
}

void Host::ForgetDirty(const Document* doc) {
  std::lock_guard<std::mutex> lock(dirtyMutex_);
  dirtyTags_.erase(
      std::remove_if(dirtyTags_.begin(), dirtyTags_.end(), [&](const DirtyTag& d) { return d.doc == doc; }),
      dirtyTags_.end());
}

// Runs in a fixed order: allocate, init, attach, rebuild. A tag whose init fails dies with the
// local unique_ptr and never reaches the object; the caller gets null and, if asked for, a reason.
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

// A failed copy_to does not undo the duplicate: the new tag is attached all the same, with copied
// false and error set. Only a missing allocation or a failed init returns before a tag is
// attached.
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
  // Done after init, whose values it replaces, and before copy_to, so that the plug-in's copy
  // finds the source's data already in place.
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

// Moves ownership of the node from its present holder to the caller. The detached list is asked
// first; otherwise the kind decides who holds it: the host, a document or an object. Null means
// that no holder gave it up.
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
    // This lock must end before TakeNode, which takes the same non-recursive mutex itself.
    std::lock_guard<std::mutex> lock(nodesMutex_);
    if (std::any_of(detached_.begin(), detached_.end(), [&](const auto& n) { return n.get() == &node; })) return;
  }
  // A removed node is kept alive in detached_, so pointers to it hold until Delete or another
  // TakeNode takes it out.
  if (auto owned = TakeNode(node)) {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    detached_.push_back(std::move(owned));
  }
}

void Host::Delete(Node& node) {
  // Noted before the node dies; for a node of another kind it is null, and no queue entries are
  // dropped.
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

// A new track has no object yet, so the host owns it in detached_ until InsertTrackSorted or
// Delete takes it out through TakeNode.
Track& Host::AllocTrack(const BvDescID& id) {
  auto track = std::make_unique<Track>(guarded_, id);
  Track& ref = *track;
  std::lock_guard<std::mutex> lock(nodesMutex_);
  detached_.push_back(std::move(track));
  return ref;
}

// Works for a track that already sits on an object as well: TakeNode detaches it there first, so
// it never has two owners.
void Host::InsertTrackSorted(Object& op, Track& track) {
  std::unique_ptr<Node> owned = TakeNode(track);
  if (!owned) return;
  op.AttachTrackSorted(std::unique_ptr<Track>(static_cast<Track*>(owned.release())));
}

}  // namespace bvhost
