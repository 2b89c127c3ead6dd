#include "targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "boundary/host.h"
#include "files/scene_file.h"
#include "memory/host_allocations.h"
#include "plugin/plugin_library.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace bvfuzz {

namespace {

// The host every input of this process runs in, booted once: loading the
// library again for each input would be slow, and coverage counters do not
// survive an unload.
struct Fixture {
  std::unique_ptr<bvhost::Host> host;
  bvhost::LeakReport idle;  // what is live between two inputs
  fs::path scratch;
};

fs::path PluginPath() {
  if (const char* env = std::getenv("BV_PLUGIN")) return env;
  const fs::path exe = bvhost::ExecutableDir();
  return exe.parent_path() / "plugin" / "Blinkvane" / bvhost::PluginLibrary::FileName("Blinkvane");
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "==== blinkvane fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

Fixture& Booted() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    const char* api = std::getenv("BV_API");
    f->host = std::make_unique<bvhost::Host>(api ? std::atoi(api) : BV_FUZZ_API_VERSION);
    std::string error;
    if (!f->host->OpenLibrary(PluginPath(), &error)) Finding("cannot open the plug-in: " + error + " (set BV_PLUGIN)");
    if (!f->host->Boot().ok()) Finding("the plug-in does not boot");
    f->idle = f->host->Leaks();
    f->scratch = fs::temp_directory_path() / ("bvfuzz-" + std::to_string(getpid()));
    return f;
  }();
  return *fixture;
}

// Between inputs the host holds what it held before the first one. What the
// console and the question box collected goes, so that memory the host keeps
// does not grow from input to input (libFuzzer takes growth for a leak).
void ExpectIdle(Fixture& f, const std::string& what) {
  f.host->console().Clear();
  f.host->questions().Clear();
  const bvhost::LeakReport now = f.host->Leaks();
  if (now.blocks != f.idle.blocks || now.objects.total() != f.idle.objects.total())
    Finding(what + ": left behind: " + now.ToString());
  if (!f.host->misuses().empty()) Finding(what + ": the host saw a misuse: " + f.host->misuses().front());
  f.host->faults() = bvhost::Faults();
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bvval::Action Make(bvval::Op op, const std::string& object = "", int32_t id = 0, int32_t value = 0) {
  bvval::Action a;
  a.op = op;
  a.object = object;
  a.id = id;
  a.value = value;
  return a;
}

}  // namespace

int FuzzRead(const uint8_t* data, size_t size) {
  Fixture& f = Booted();
  std::vector<int32_t> record(size / 4);
  if (!record.empty()) std::memcpy(record.data(), data, record.size() * 4);
  {
    bvval::Runner r(*f.host, f.scratch.string() + "-read.scene");
    r.Begin(25);
    using bvval::Op;
    for (const bvval::Action& a : {Make(Op::kObject, "A"), Make(Op::kObject, "B"), Make(Op::kTag, "A")}) r.Step(a);
    bvval::Action link = Make(Op::kLink, "A");
    link.links = {"B"};
    r.Step(link);
    bool ok = r.ReadRecord(Make(Op::kTag, "A"), record);
    const int32_t first = record.size() > 2 ? record[2] : 0;
    bvval::Action convert = Make(Op::kConvert, "A");
    convert.answer = 1;
    for (const bvval::Action& a :
         {Make(Op::kInspect), Make(Op::kFrame, "", 0, first),
          Make(Op::kFrame, "", 0, first == INT32_MIN ? 0 : first - 1), Make(Op::kPress, "A", bvmodel::kAddFrame),
          Make(Op::kSet, "A", bvmodel::kFrameList, 1), Make(Op::kPress, "A", bvmodel::kRemoveFrame), Make(Op::kReload),
          convert, Make(Op::kInspect)}) {
      if (!ok) break;
      ok = r.Step(a);
    }
    if (!ok) Finding("read of a record of " + std::to_string(record.size()) + " values: " + r.failure());
  }
  ExpectIdle(f, "read");
  return 0;
}

// The same file loaded again with one of the host's own requests of the load
// failing (chosen by the input, and for half the inputs every one after it):
// nothing of a failed load may stay open, and nothing leak.
void LoadFailingHostRequest(Fixture& f, const fs::path& file, const uint8_t* data, size_t size, uint64_t requests) {
  if (requests == 0) return;
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  const uint64_t n = 1 + hash % requests;
  const bool persistent = (hash >> 32) & 1;
  bvhost::Host& h = *f.host;
  const size_t before = h.documents().size();
  bvhost::SceneLoadResult loaded;
  {
    bvhost::WatchHostAllocations watch;
    bvhost::HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
    try {
      loaded = LoadScene(h, file);
    } catch (const std::bad_alloc&) {
      // Out of memory for the answer itself: nothing was opened all the same.
    }
    bvhost::HostAllocations::Disarm();
  }
  const std::string what = "host request " + std::to_string(n) + " of " + std::to_string(requests) +
                           (persistent ? " and on" : "") + " failing in a load";
  // A request whose failure the host could do without (a sort's scratch
  // buffer) lets the load succeed; whole, then.
  if (loaded.ok && h.documents().size() != before + loaded.documents.size())
    Finding(what + ": the documents loaded are not all open");
  if (!loaded.ok && h.documents().size() != before) Finding(what + ": documents were left open");
  for (bvhost::Document* doc : loaded.documents) h.CloseDocument(*doc);
  ExpectIdle(f, what);
}

int FuzzScene(const uint8_t* data, size_t size) {
  Fixture& f = Booted();
  bvhost::Host& h = *f.host;
  const fs::path in = f.scratch.string() + "-in.scene", out = f.scratch.string() + "-out.scene",
                 again = f.scratch.string() + "-again.scene";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const size_t before = h.documents().size();
  const uint64_t requestsBefore = bvhost::HostAllocations::requests();
  bvhost::SceneLoadResult loaded;
  {
    bvhost::WatchHostAllocations watch;
    loaded = LoadScene(h, in);
  }
  const uint64_t requests = bvhost::HostAllocations::requests() - requestsBefore;
  std::error_code ec;
  if (!loaded.ok) {
    if (h.documents().size() != before || loaded.error.empty())
      Finding("a refused scene left documents or gave no reason");
    ExpectIdle(f, "refused scene");
    LoadFailingHostRequest(f, in, data, size, requests);
    fs::remove(in, ec);
    return 0;
  }
  for (bvhost::Document* doc : loaded.documents) {
    for (int32_t frame : {0, 1, 7, -1}) {
      doc->SetFrame(frame);
      doc->Execute();
    }
    for (bvhost::Object* op : doc->objects())
      for (bvhost::Tag* tag : op->tags()) {
        h.BuildDescription(*tag);
        h.PressButton(*tag, bvmodel::kAddCurrentFrame);
      }
  }
  // What loaded saves, and what that save loads saves to the same bytes.
  if (!SaveScene(h, out, loaded.documents).ok) Finding("a loaded scene could not be saved");
  const bvhost::SceneLoadResult reloaded = LoadScene(h, out);
  if (!reloaded.ok || reloaded.damaged) Finding("a saved scene did not load back: " + reloaded.error);
  if (!SaveScene(h, again, reloaded.documents).ok || ReadFile(out) != ReadFile(again))
    Finding("a saved scene, loaded and saved again, changed");
  for (bvhost::Document* doc : loaded.documents) h.CloseDocument(*doc);
  for (bvhost::Document* doc : reloaded.documents) h.CloseDocument(*doc);
  for (const fs::path& p : {out, again}) fs::remove(p, ec);
  ExpectIdle(f, "scene");
  LoadFailingHostRequest(f, in, data, size, requests);
  fs::remove(in, ec);
  return 0;
}

int FuzzCommands(const uint8_t* data, size_t size) {
  Fixture& f = Booted();
  bvval::ByteChooser chooser(data, size);
  const bvval::Sequence s = bvval::RandomSequence(chooser, 0);
  {
    bvval::Runner r(*f.host, f.scratch.string() + "-commands.scene");
    size_t at = 0;
    if (!r.Run(s, &at))
      Finding("action " + std::to_string(at + 1) + " (" + bvval::ActionLine(s.actions[at]) + "): " + r.failure() +
              "\nscript:\n" + bvval::Script(s));
  }
  ExpectIdle(f, "commands");
  return 0;
}

Target FindTarget(const std::string& name) {
  if (name == "read") return FuzzRead;
  if (name == "scene") return FuzzScene;
  if (name == "commands") return FuzzCommands;
  return nullptr;
}

}  // namespace bvfuzz
