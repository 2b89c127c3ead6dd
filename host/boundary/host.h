// The stand-in host application: loads a plug-in library, hands it the
// function table, and keeps everything a host keeps — registered types,
// documents with objects, tags and tracks, the console, the question box,
// the allocator — with switches that make chosen host operations fail.
//
// Each host's function table carries the host's own context, which the
// plug-in hands back first to every entry: the entries act on that host and
// on no other. Several hosts may live at once, each with its own library
// instance; a node handed to the wrong host's table is a misuse.
//
// Documents may be evaluated on several threads at once, as a real host
// renders one document while the user scrubs another: one thread per
// document, which may make, edit, evaluate, save and load that document
// (and its objects, tags and tracks) and nothing of another. What the
// documents share (the allocator, the handles, the console and the question
// box, the registrations, the call counts, the document list, removed nodes,
// dirty descriptions and the reports) is locked. Loading, booting and
// unloading the library, and the switches (faults, animation), are for one
// thread while no document is in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bv_host_api.h"
#include "base/console.h"
#include "base/faults.h"
#include "base/handles.h"
#include "base/host_string.h"
#include "base/owned_objects.h"
#include "base/reports.h"
#include "memory/host_memory.h"
#include "resources/plugin_resources.h"
#include "plugin/guarded_calls.h"
#include "plugin/registrations.h"
#include "scene/description.h"
#include "scene/document.h"
#include "scene/hyperfile.h"
#include "scene/node_link.h"
#include "scene/object.h"
#include "scene/tag.h"
#include "scene/track.h"
#include "boundary/call_counter.h"

namespace bvhost {

class PluginLibrary;

struct BootResult {
  int32_t systemStart = 0;
  int32_t loadResources = 0;  // BV_PLUGINMESSAGE_INIT_SYS
  int32_t start = 0;
  bool ok() const { return systemStart == 1 && loadResources == 1 && start == 1; }
};

// Host objects the plug-in made and has not freed.
struct LiveObjects {
  size_t strings = 0;
  size_t links = 0;
  size_t bitmaps = 0;
  size_t resources = 0;
  size_t detachedNodes = 0;  // removed or allocated (tracks) and neither inserted nor freed
  size_t total() const { return strings + links + bitmaps + resources + detachedNodes; }
};

struct LeakReport {
  size_t blocks = 0;
  int64_t bytes = 0;
  LiveObjects objects;
  std::vector<HostMemory::Site> sites;
  bool clean() const { return blocks == 0 && objects.total() == 0; }
  std::string ToString() const;
};

struct DuplicateResult {
  Tag* tag = nullptr;   // the duplicate, attached to the destination (null when it could not be made)
  bool copied = false;  // the plug-in's copy_to reported success
  std::string error;
};

struct DescriptionBuild {
  std::unique_ptr<Description> description;
  int32_t result = 0;
  int32_t flags = 0;
};

// When the host rebuilds a description the plug-in marked changed. At once
// after the host operation that saw the change (every command, evaluation,
// read); or late, as a real host does: only when the attribute manager next
// draws the tag or the user acts on what it shows, so several commands and
// evaluations may come between two builds.
enum class DescriptionRebuild { kImmediate, kLate };

// A host is a handle itself: its table's context.
class Host : public Handled, public DocumentOwner {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kHost;
  static constexpr int32_t kDefaultApiVersion = BV_API_VERSION_WINDOWS;

  explicit Host(int32_t apiVersion = kDefaultApiVersion);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- the plug-in library and its entry point -------------------------
  bool OpenLibrary(const std::filesystem::path& file, std::string* error = nullptr);
  bool libraryOpen() const { return library_ != nullptr; }
  // The absolute path handed to the plug-in (UTF-8).
  const std::string& libraryPath() const { return libraryPath_; }

  BvHostTable* table() { return &table_; }
  // The context the table hands the plug-in (table()->host).
  BvHost context() const { return table_.host; }
  int32_t apiVersion() const { return table_.api_version; }
  void SetApiVersion(int32_t version) { table_.api_version = version; }

  // c4d_main as it is; 0 when no library is open or calls into it are refused.
  int32_t CallMain(int32_t action, void* p1, void* p2, void* p3);
  // System start with this host's table and the library's path.
  int32_t SystemStart();
  // System start with any path (may be null); the table keeps `apiVersion` from now on.
  int32_t SystemStart(int32_t apiVersion, const char* libraryPath);
  // The message action: message `id` with `data`.
  int32_t SendPluginMessage(int32_t id, void* data = nullptr);
  int32_t Start();  // BV_ACTION_START
  // BV_ACTION_END. The last end (the one for the first system start) while tags
  // of the library live is a misuse of the host: the plug-in lets go of the
  // host's table then, and those tags would reach it when evaluated or freed.
  // It is reported, and from then on the host calls nothing in the library.
  int32_t End();
  // System start, the resource message and start, in that order.
  BootResult Boot();
  // Frees every document and removed node (the plug-in frees its tag data),
  // ends the plug-in once for every system start it got, reports what is
  // still live, and closes the library.
  LeakReport Unload();
  const std::optional<LeakReport>& unloadReport() const { return unloadReport_; }

  // Every call into the library (its entry point and every tag's entry
  // points) goes through these: refused after End, see there.
  GuardedCalls& pluginCalls() override { return guarded_; }
  bool pluginCallsRefused() const { return guarded_.refused(); }
  // Tags whose data the library made and has not freed.
  size_t liveTags() const;

  // ---- registrations ------------------------------------------------------
  const Registrations& registrations() const { return registrations_; }
  const TagType* FindTagType(int32_t id) const { return registrations_.FindTagType(id); }
  // Errors the host ran into on the plug-in's behalf: resources that did not
  // load, refused registrations, bitmaps that did not decode.
  std::vector<std::string> errors() const { return reports_.errors(); }
  void ReportError(std::string text) { reports_.ReportError(std::move(text)); }

  // ---- documents and nodes ------------------------------------------------
  Document& NewDocument(int32_t fps = 30);
  // Documents made apart (a scene load builds into them) join the open ones,
  // all or none.
  std::vector<Document*> AdoptDocuments(std::vector<std::unique_ptr<Document>> docs);
  std::vector<Document*> documents() const;
  void CloseDocument(Document& doc);

  // Allocator, then init; attached at the end of op's tags. Null (+ error)
  // when the type is unknown, the allocator gives nothing or init fails.
  Tag* CreateTag(Object& op, int32_t type, std::string* error = nullptr);
  // Allocator, init, the container copied, then the plug-in's copy_to.
  DuplicateResult DuplicateTag(Tag& source, Object& dest);

  // Takes a node out of its parent; the host keeps it (a removed node).
  void Remove(Node& node);
  // Destroys a node wherever it is; a tag's plug-in data is freed, every link
  // and In/Exclude entry to it resolves to null from now on.
  void Delete(Node& node);
  std::vector<Node*> detachedNodes() const;
  // A track made for `op`, not yet part of it (track_alloc).
  Track& AllocTrack(const BvDescID& id);
  // Inserts a track (removed, freshly made, or on another object) sorted.
  void InsertTrackSorted(Object& op, Track& track);

  // ---- driving tags -------------------------------------------------------
  // Whether an evaluation plays the objects' animation tracks before the tags
  // run (on by default); off leaves only the tags, for a test that wants
  // them alone.
  void SetPlaysAnimation(bool on) { playsAnimation_ = on; }
  bool playsAnimation() const override { return playsAnimation_; }
  // Message to one tag, then (immediate rebuilds) the dirty descriptions of
  // its document are rebuilt.
  int32_t SendTagMessage(Tag& tag, int32_t type, void* data);
  // A button of the tag's description was pressed (BV_MSG_DESCRIPTION_COMMAND
  // with a one-level id: the button's id, data type none, creator 0).
  int32_t PressButton(Tag& tag, int32_t buttonId);
  // get_ddescription with a fresh description (whole, or one element).
  DescriptionBuild BuildDescription(Tag& tag, const BvDescID* single = nullptr);
  // Rebuilds, and keeps on each tag, the description of every tag marked
  // dirty since the last rebuild: what the attribute manager does when it
  // draws.
  void RebuildDirtyDescriptions();
  // The same for the tags that were in `doc` (null: in no document) when
  // they were marked: what a thread that works on that document may do.
  void RebuildDirtyDescriptions(const Document* doc);
  void MarkDescriptionDirty(Tag& tag);
  // What every host operation that may have changed a tag in `doc` does
  // last: the rebuild of that document's dirty tags, in the immediate mode.
  void RebuildAfterChange(const Document* doc) override;
  void SetDescriptionRebuild(DescriptionRebuild mode) { rebuild_ = mode; }
  DescriptionRebuild descriptionRebuild() const { return rebuild_; }
  // The attribute manager draws the tag (or the user acts on what it shows):
  // a description that changed, was never built, or failed to build last
  // time is built now. The build shown, or null when the tag gave none.
  const Description* ShowDescription(Tag& tag);
  // The tag's record as its write() produces it; *ok false when write()
  // answered 0 or the stream failed.
  std::vector<int32_t> WriteRecord(Tag& tag, bool* ok = nullptr);
  // Hands the tag a record to read(); false when read() answered 0 or read
  // past the record.
  bool ReadRecord(Tag& tag, std::vector<int32_t> record, int32_t level = 0);

  // ---- user, memory, accounting ---------------------------------------------
  Console& console() { return console_; }
  QuestionBox& questions() { return questions_; }
  HostMemory& memory() { return memory_; }
  CallCounter& calls() { return calls_; }
  Faults& faults() { return faults_; }

  LiveObjects liveObjects() const;
  LeakReport Leaks() const;
  // Failures the host contained: inside the function table (its barrier,
  // see barrier.h; calls() has them by entry) and calls into the plug-in
  // that let an exception out.
  uint64_t containedFailures() const { return guarded_.containedFailures(); }
  void NoteContainedFailure(Entry e) noexcept;
  // Handles the plug-in passed that were stale, foreign or of the wrong kind,
  // and blocks it freed that were not ours.
  std::vector<std::string> misuses() const { return reports_.misuses(); }
  void ReportMisuse(std::string text) { reports_.ReportMisuse(std::move(text)); }

  // ---- plug-in owned objects (the function table uses these) ----------------
  OwnedObjects<HostString>& strings() { return strings_; }
  OwnedObjects<Link>& links() { return links_; }
  OwnedObjects<HostBitmap>& bitmaps() { return bitmaps_; }
  OwnedObjects<HostResource>& resources() { return resources_; }
  Registrations& mutableRegistrations() { return registrations_; }
  uint64_t bitmapsLoaded() const { return bitmapsLoaded_.load(std::memory_order_relaxed); }
  void CountBitmapLoad() { bitmapsLoaded_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct DirtyTag {
    WeakRef tag;
    const Document* doc;  // where the tag was when it was marked
  };

  std::unique_ptr<Node> TakeNode(Node& node);
  std::unique_ptr<Node> TakeDetached(const Node& node);
  // A tag of the type with the plug-in's data for it; null when the
  // allocator gave nothing.
  std::unique_ptr<Tag> MakeTag(const TagType& type);
  void KeepBuild(Tag& tag);
  void Rebuild(const std::vector<DirtyTag>& pending);
  // A document went: what was marked dirty in it will never be built.
  void ForgetDirty(const Document* doc);

  // Destroyed last: the plug-in frees memory while everything else goes.
  HostMemory memory_;
  CallCounter calls_;
  Console console_;
  QuestionBox questions_;
  Faults faults_;
  Reports reports_;
  GuardedCalls guarded_{reports_};
  BvHostTable table_;
  std::unique_ptr<PluginLibrary> library_;
  std::string libraryPath_;
  int32_t startsToEnd_ = 0;
  DescriptionRebuild rebuild_ = DescriptionRebuild::kImmediate;
  std::optional<LeakReport> unloadReport_;
  Registrations registrations_;
  OwnedObjects<HostString> strings_;
  OwnedObjects<Link> links_;
  OwnedObjects<HostBitmap> bitmaps_;
  OwnedObjects<HostResource> resources_;
  std::atomic<uint64_t> bitmapsLoaded_{0};
  bool playsAnimation_ = true;
  mutable std::mutex nodesMutex_;  // documents_, detached_
  std::vector<std::unique_ptr<Document>> documents_;
  std::vector<std::unique_ptr<Node>> detached_;
  std::mutex dirtyMutex_;
  std::vector<DirtyTag> dirtyTags_;
};

}  // namespace bvhost
