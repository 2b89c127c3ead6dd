// The Host's plug-in library: opening it, its entry point, and the start and
// end of its life.
#include "boundary/host.h"

#include <utility>

#include "boundary/host_table.h"
#include "plugin/plugin_library.h"

namespace bvhost {

// Drives the plug-in library from opening to closing. The host's calls to its entry point here all
// pass through CallMain, which keeps in startsToEnd_ how many system starts are still owed an end.
// End reads that count to recognise the last end, and Unload reads it to send the ends that are
// left. The order is OpenLibrary, Boot, the work, Unload; the destructor unloads too.
Host::Host(int32_t apiVersion) : Handled(kHandleKind), table_(MakeHostTable(apiVersion, handle<BvHost>())) {}

Host::~Host() { Unload(); }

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
  // Stored only once the open succeeded. SystemStart hands out a pointer into this string.
  libraryPath_ = absolute.u8string();
  unloadReport_.reset();
  return true;
}

int32_t Host::CallMain(int32_t action, void* p1, void* p2, void* p3) {
  if (!library_ || guarded_.refused()) return 0;
  // Counted before the call and whatever it answers, so a system start that fails is still owed an
  // end.
  if (action == BV_ACTION_SYSTEM_START) ++startsToEnd_;
  if (action == BV_ACTION_END && startsToEnd_ > 0) --startsToEnd_;
  const BvMainFunc main = library_->main();
  return guarded_.Call("c4d_main", 0, [&] { return main(action, p1, p2, p3); });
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
  // Settled before the call, because CallMain lowers the count: after two starts the first End
  // sees 2 and is not the last.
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
    // Out of the list before it is destroyed, so the list holds no half-destroyed document while
    // plug-in code runs.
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

  // Measured after the ends, so memory the plug-in frees there is not counted.
  LeakReport report = Leaks();
  // The loops above emptied the list; the count from before them is reported.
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

}  // namespace bvhost
