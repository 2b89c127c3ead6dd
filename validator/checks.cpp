#include "checks.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

#include "runner.h"
#include "files/scene_file.h"

namespace fs = std::filesystem;

namespace bvval {

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

fs::path Scratch(const Config& cfg, const std::string& stem) {
  return cfg.scratch / (stem + "-" + std::to_string(getpid()) + ".scene");
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Join(const std::vector<int32_t>& r) {
  std::string out = "[";
  for (size_t i = 0; i < r.size(); ++i) out += (i ? " " : "") + std::to_string(r[i]);
  return out + "]";
}

// ---- building actions by hand --------------------------------------------------

Action Make(Op op, const std::string& object = "", int32_t id = 0, int32_t value = 0) {
  Action a;
  a.op = op;
  a.object = object;
  a.id = id;
  a.value = value;
  return a;
}
Action NewObject(const std::string& name) { return Make(Op::kObject, name); }
Action PutTag(const std::string& name) { return Make(Op::kTag, name); }
Action Set(const std::string& name, int32_t id, int32_t value, int tag = 1) {
  Action a = Make(Op::kSet, name, id, value);
  a.tag = tag;
  return a;
}
Action Press(const std::string& name, int32_t button, int tag = 1) {
  Action a = Make(Op::kPress, name, button);
  a.tag = tag;
  return a;
}
Action Convert(const std::string& name, int answer) {
  Action a = Make(Op::kConvert, name);
  a.answer = answer;
  return a;
}
Action Link(const std::string& name, std::vector<std::string> links) {
  Action a = Make(Op::kLink, name);
  a.links = std::move(links);
  return a;
}
Action At(int32_t frame) { return Make(Op::kFrame, "", 0, frame); }
Action Play(int32_t from, int32_t to) {
  Action a = Make(Op::kPlay, "", 0, from);
  a.to = to;
  return a;
}
Action Duplicate(const std::string& from, const std::string& to) {
  Action a = Make(Op::kDuplicate, from);
  a.other = to;
  return a;
}
Action SetFault(Fault f, bool on) { return Make(Op::kFault, "", static_cast<int32_t>(f), on ? 1 : 0); }
void AddFrames(std::vector<Action>& out, const std::string& name, std::initializer_list<int32_t> frames) {
  for (int32_t f : frames) {
    out.push_back(Set(name, bvmodel::kFrame, f));
    out.push_back(Press(name, bvmodel::kAddFrame));
  }
}

void ReportMismatch(Channel& ch, const std::string& what, const std::string& failure) {
  ch.Report("mismatch", what + ": " + failure);
}

}  // namespace

// ---- hosts ---------------------------------------------------------------------------

std::unique_ptr<bvhost::Host> BootedHost(const Config& cfg, Channel& ch, bvhost::Host** keep) {
  auto host = std::make_unique<bvhost::Host>(cfg.api);
  std::string error;
  if (!host->OpenLibrary(cfg.plugin, &error)) {
    ch.Report("crash", "cannot open the plug-in: " + error);
    return nullptr;
  }
  const bvhost::BootResult boot = host->Boot();
  if (!boot.ok()) {
    ch.Report("mismatch", "boot: system start " + std::to_string(boot.systemStart) + ", resources " +
                              std::to_string(boot.loadResources) + ", start " + std::to_string(boot.start));
    return nullptr;
  }
  if (keep) *keep = host.get();
  return host;
}

bool UnloadClean(bvhost::Host& host, Channel& ch, const std::string& what) {
  const bvhost::LeakReport report = host.Unload();
  bool ok = true;
  if (!report.clean()) {
    ch.Report("leak", what + ": left at unload: " + report.ToString());
    ok = false;
  }
  if (!host.misuses().empty()) {
    ch.Report("mismatch", what + ": the host saw a misuse: " + host.misuses().front());
    ok = false;
  }
  return ok;
}

Sequence SequenceOf(const Config& cfg, uint64_t seed) {
  SeededChooser c(seed);
  const size_t length = 8 + c.Below(static_cast<uint32_t>(std::max<size_t>(cfg.maxLength, 9) - 7));
  return RandomSequence(c, length);
}

// A random sequence whose document a scene file can hold (a frame rate above 0).
Sequence StorableSequenceOf(const Config& cfg, uint64_t seed) {
  Sequence s = SequenceOf(cfg, seed);
  if (s.fps <= 0) s.fps = 25;
  return s;
}

Sequence AllocationScenario() {
  Sequence s;
  s.fps = 25;
  auto& a = s.actions;
  for (const char* name : {"A", "B", "C", "D"}) a.push_back(NewObject(name));
  a.push_back(PutTag("A"));
  AddFrames(a, "A", {10, 20, 5, 40, 30, 15, 25, 35, 1, 2, 3, 4, 6, 7, 8, 9, 11});
  a.push_back(Link("A", {"B", "C", "D", "B"}));
  a.push_back(Play(0, 12));
  a.push_back(PutTag("B"));
  AddFrames(a, "B", {3, 6});
  a.push_back(Duplicate("A", "C"));
  a.push_back(Set("A", bvmodel::kStartHidden, 1));
  a.push_back(At(3));
  a.push_back(Make(Op::kReload));
  a.push_back(Play(0, 8));
  a.push_back(Set("A", bvmodel::kFrameList, 2));
  a.push_back(Press("A", bvmodel::kRemoveFrame));
  a.push_back(Convert("A", 1));
  a.push_back(Link("A", {"C"}));
  a.push_back(Press("C", bvmodel::kAddCurrentFrame));
  a.push_back(Link("C", {"A", "B", "D"}));
  a.push_back(At(30));
  a.push_back(Make(Op::kReload));
  a.push_back(At(31));
  a.push_back(Make(Op::kInspect));
  return s;
}

// ---- random sequences against the model ------------------------------------------------

void CheckSequences(const Config& cfg, Channel& ch, size_t from, size_t to) {
  auto host = BootedHost(cfg, ch);
  if (!host) return;
  for (size_t i = from; i < to; ++i) {
    ch.Progress("sequence " + std::to_string(i));
    const uint64_t seed = MixSeed(cfg.seed, i);
    const Sequence s = SequenceOf(cfg, seed);
    const bvhost::LeakReport before = host->Leaks();
    {
      Runner r(*host, Scratch(cfg, "sequence"));
      size_t at = 0;
      if (!r.Run(s, &at))
        ch.Report("sequence",
                  std::to_string(i) + " " + std::to_string(seed) + " " + std::to_string(at) + "\n" + r.failure());
      ch.Count("steps", r.steps());
      ch.Count("faults", r.faultsToggled());
    }
    const bvhost::LeakReport after = host->Leaks();
    if (after.blocks > before.blocks || after.objects.total() > before.objects.total())
      ch.Report("leak", "sequence " + std::to_string(i) + " (seed " + std::to_string(seed) + ") left " +
                            std::to_string(after.blocks - before.blocks) + " blocks: " + after.ToString());
    ch.Count("sequences");
  }
  UnloadClean(*host, ch, "random sequences");
}

std::string RunOne(const Config& cfg, const Sequence& s, size_t* failedAt) {
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error)) return "cannot open the plug-in: " + error;
  if (!host.Boot().ok()) return "boot failed";
  std::string failure;
  {
    Runner r(host, Scratch(cfg, "replay"));
    if (!r.Run(s, failedAt)) failure = r.failure();
  }
  const bvhost::LeakReport report = host.Unload();
  if (failure.empty() && !report.clean()) failure = "left at unload: " + report.ToString();
  if (failure.empty() && !host.misuses().empty()) failure = "the host saw a misuse: " + host.misuses().front();
  return failure;
}

// ---- the library as a host sees it -------------------------------------------------------

namespace {
std::string ShellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What check-plugin finds wrong with the library, one fault an entry; empty
// when it passes.
std::vector<std::string> LibraryFileFaults(const fs::path& library) {
#ifdef __APPLE__
  const char* format = "macho";
#else
  const char* format = "elf";
#endif
#ifdef BV_SANITISED_PLUGIN
  const char* sanitised = " --sanitised";
#else
  const char* sanitised = "";
#endif
  const std::string command =
      ShellWord(BV_CHECK_PLUGIN) + sanitised + " " + format + " " + ShellWord(library.string()) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"cannot run " BV_CHECK_PLUGIN};
  std::string out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status == 0) return {};
  // Lines that follow a fault (a failing tool's output) belong to it.
  const std::string prefix = "REJECTED: " + library.string() + ": ";
  std::vector<std::string> faults;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) {
      faults.push_back(line.substr(prefix.size()));
    } else if (!line.empty()) {
      if (faults.empty()) faults.emplace_back();
      faults.back() += (faults.back().empty() ? "" : "; ") + line;
    }
  }
  if (faults.empty()) faults.push_back("check-plugin failed with status " + std::to_string(status));
  return faults;
}
}  // namespace

void CheckLibraryImage(const Config& cfg, Channel& ch) {
  // The library file by the same rules as the build's checks of it.
  for (const std::string& fault : LibraryFileFaults(cfg.plugin)) ch.Report("mismatch", "library file: " + fault);

  // Every symbol resolved at once, with nothing of ours visible to it.
  void* module = dlopen(cfg.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    ch.Report("mismatch", std::string("dlopen with RTLD_NOW: ") + (why ? why : "failed"));
    return;
  }
  if (!dlsym(module, "c4d_main")) ch.Report("mismatch", "no c4d_main after dlopen");
  dlclose(module);
  ch.Count("checks");
}

void CheckLoadUnload(const Config& cfg, Channel& ch) {
  for (size_t cycle = 0; cycle < cfg.cycles; ++cycle) {
    ch.Progress("cycle " + std::to_string(cycle));
    bvhost::Host host(cfg.api);
    std::string error;
    if (!host.OpenLibrary(cfg.plugin, &error)) {
      ch.Report("crash", "cycle " + std::to_string(cycle) + ": " + error);
      return;
    }
    const std::string path = host.libraryPath();
    if (cycle % 3 == 1) {
      // A refused start stays refused until its end; then a proper start works.
      if (host.SystemStart(cfg.api - 1, path.c_str()) != -3 || host.SystemStart(cfg.api, path.c_str()) != -3 ||
          host.Start() != 0)
        ch.Report("mismatch", "cycle " + std::to_string(cycle) + ": a refused start did not stay refused");
      host.End();
      host.End();
      host.End();  // one more than started: must not count below zero
    }
    const bvhost::BootResult boot = host.Boot();
    if (!boot.ok()) {
      ch.Report("mismatch", "cycle " + std::to_string(cycle) + ": boot failed");
      host.Unload();
      continue;
    }
    if (cycle % 3 == 2) {
      // Nested starts: only the end that brings the count back to zero ends.
      if (host.SystemStart() != 1) ch.Report("mismatch", "a nested system start did not answer 1");
      host.End();
      if (!host.FindTagType(bvmodel::kTagType)) ch.Report("mismatch", "a nested end ended the plug-in");
    }
    {
      Runner r(host, Scratch(cfg, "cycle"));
      SeededChooser c(MixSeed(cfg.seed ^ 0xC0C0, cycle));
      if (!r.Run(RandomSequence(c, 25))) ReportMismatch(ch, "load/unload cycle " + std::to_string(cycle), r.failure());
      ch.Count("steps", r.steps());
    }
    UnloadClean(host, ch, "load/unload cycle " + std::to_string(cycle));
    ch.Count("cycles");
  }
  ch.Count("checks");
}

void CheckManyDocuments(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  const int32_t rates[] = {25, 24, 30, 60, 1};
  std::vector<std::unique_ptr<Runner>> runners;
  std::vector<Sequence> work;
  for (size_t d = 0; d < 5; ++d) {
    runners.push_back(std::make_unique<Runner>(*h, Scratch(cfg, "many" + std::to_string(d)), true));
    SeededChooser c(MixSeed(cfg.seed ^ 0x3A3A, d));
    Sequence s = RandomSequence(c, 120);
    s.fps = rates[d];
    // The host's faults are the same for every document: none here.
    s.actions.erase(
        std::remove_if(s.actions.begin(), s.actions.end(), [](const Action& a) { return a.op == Op::kFault; }),
        s.actions.end());
    runners.back()->Begin(s.fps);
    work.push_back(s);
  }
  // One action in one document at a time; after each, every document must
  // still be what its own model says.
  bool failed = false;
  for (size_t step = 0; step < 120 && !failed; ++step) {
    for (size_t d = 0; d < runners.size() && !failed; ++d) {
      if (step >= work[d].actions.size()) continue;
      runners[d]->Step(work[d].actions[step], false);
      for (size_t o = 0; o < runners.size() && !failed; ++o) {
        if (!runners[o]->Verify()) {
          Sequence done = work[o];
          done.actions.resize(std::min(done.actions.size(), step + (o <= d ? 1 : 0)));
          ReportMismatch(ch,
                         "document " + std::to_string(o) + " after step " + std::to_string(step) + " in document " +
                             std::to_string(d),
                         runners[o]->failure() + "; that document's script:\n" + Script(done));
          failed = true;
        }
      }
      ch.Count("steps");
    }
  }
  size_t tags = 0;
  for (bvhost::Document* doc : h->documents())
    for (bvhost::Object* op : doc->objects()) tags += op->tags().size();
  ch.Count("many-tags", tags);
  runners.clear();
  UnloadClean(*host, ch, "many documents");
  ch.Count("checks");
}

void CheckSteadyState(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  {
    Runner r(*h, Scratch(cfg, "steady"));
    Sequence s;
    s.fps = 25;
    auto& a = s.actions;
    for (const char* name : {"A", "B", "C", "D", "E"}) a.push_back(NewObject(name));
    a.push_back(PutTag("A"));
    a.push_back(PutTag("B"));
    a.push_back(PutTag("C"));
    AddFrames(a, "A", {10, 20, 30, 5});
    AddFrames(a, "B", {12, 13, 14});
    AddFrames(a, "C", {0, 40});
    a.push_back(Link("A", {"B", "C", "D"}));
    a.push_back(Link("B", {"E", "D"}));
    a.push_back(Link("C", {"C", "A"}));
    a.push_back(Play(-3, 45));  // warms every list and every linked list up
    if (!r.Run(s)) ReportMismatch(ch, "steady state, warming up", r.failure());
    h->memory().Mark();
    for (const Action& x : {Play(0, 45), Play(45, -3), At(10), At(10), At(12), At(1000)}) r.Step(x);
    if (!r.failure().empty()) ReportMismatch(ch, "steady state", r.failure());
    const uint64_t n = h->memory().requestsSinceMark();
    if (n != 0) ch.Report("mismatch", "steady-state evaluation made " + std::to_string(n) + " allocation requests");
    ch.Count("steps", r.steps());
    ch.Count("steady-allocations", n);
  }
  UnloadClean(*host, ch, "steady state");
  ch.Count("checks");
}

// ---- records and scene files ---------------------------------------------------------------

void CheckRoundTrips(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  std::vector<std::string> files;
  for (size_t k = 0; k < cfg.roundTrips; ++k) {
    ch.Progress("round trip " + std::to_string(k));
    const uint64_t seed = MixSeed(cfg.seed ^ 0x5EED, k);
    Runner r(*h, Scratch(cfg, "trip"));
    const std::string what = "round trip " + std::to_string(k) + " (sequence seed " + std::to_string(seed) + ")";
    if (!r.Run(StorableSequenceOf(cfg, seed))) {
      ReportMismatch(ch, what, r.failure());
      continue;
    }
    const fs::path first = Scratch(cfg, "trip-first"), second = Scratch(cfg, "trip-second");
    if (!SaveScene(*h, first, *r.document()).ok) ch.Report("mismatch", what + ": save failed");
    r.ModelRecords();  // saving sorted the lists
    if (!r.Step(Make(Op::kReload))) {
      ReportMismatch(ch, what + ", reloaded", r.failure());
      continue;
    }
    if (!SaveScene(*h, second, *r.document()).ok) ch.Report("mismatch", what + ": second save failed");
    r.ModelRecords();
    const std::string a = ReadFile(first), b = ReadFile(second);
    if (a != b) {
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      ch.Report("mismatch", what + ": saved, loaded and saved again, the files differ from byte " + std::to_string(at));
    }
    files.push_back(a);
    // The loaded scene goes on behaving as the model says.
    SeededChooser c(MixSeed(seed, 7));
    const Sequence more = RandomSequence(c, 30);
    for (const Action& x : more.actions)
      if (!r.Step(x)) {
        ReportMismatch(ch, what + ", after loading", r.failure());
        break;
      }
    ch.Count("steps", r.steps());
    ch.Count("round-trips");
    fs::remove(first);
    fs::remove(second);
  }
  UnloadClean(*host, ch, "round-trips");

  // The same files in another host read and write back to the same bytes.
  auto other = BootedHost(cfg, ch, &h);
  if (!other) return;
  const fs::path in = Scratch(cfg, "trip-in"), out = Scratch(cfg, "trip-out");
  for (const std::string& bytes : files) {
    WriteFile(in, bytes);
    const bvhost::SceneLoadResult loaded = LoadScene(*h, in);
    if (!loaded.ok || loaded.damaged || loaded.documents.size() != 1) {
      ch.Report("mismatch", "a saved scene did not load in a fresh host: " + loaded.error);
      continue;
    }
    if (!SaveScene(*h, out, *loaded.documents.front()).ok || ReadFile(out) != bytes)
      ch.Report("mismatch", "a saved scene loaded into a fresh host saves to other bytes");
    h->CloseDocument(*loaded.documents.front());
  }
  fs::remove(in);
  fs::remove(out);
  UnloadClean(*other, ch, "round trips in a fresh host");
  ch.Count("checks");
}

void CheckRecords(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  Runner r(*h, Scratch(cfg, "records"));
  r.Begin(25);
  for (const Action& a : {NewObject("A"), NewObject("B"), PutTag("A"), Link("A", {"B"})}) r.Step(a);
  const Action tag = Make(Op::kTag, "A");
  const std::vector<int32_t> earlier{1, 3, 30, 10, 20};
  SeededChooser c(MixSeed(cfg.seed, 0x2EC0));

  // After a record, the tag shows what it read: record, drop-down, frames.
  auto exercise = [&](const std::vector<int32_t>& record, const std::string& what) {
    if (!r.ReadRecord(tag, earlier) || !r.ReadRecord(tag, record)) {
      ReportMismatch(ch, what, r.failure());
      return false;
    }
    const int32_t some = record.size() > 2 ? record[2 + c.Below(static_cast<uint32_t>(record.size() - 2))] : 0;
    const int32_t before = some == kMin ? kMax : some - 1;
    for (const Action& a : {Make(Op::kInspect), Press("A", bvmodel::kAddFrame), At(some), At(before), At(some),
                            Set("A", bvmodel::kFrameList, 1), Press("A", bvmodel::kRemoveFrame), Make(Op::kInspect)})
      if (!r.Step(a)) {
        ReportMismatch(ch, what, r.failure());
        return false;
      }
    ch.Count("damaged");
    return true;
  };

  // Well-formed records of many shapes, each truncated at every length.
  std::vector<std::vector<int32_t>> records = {{0, 0},       {1, 3, 40, 10, 25},    {2, 2, 7, 7}, {0, 3, 3, -5, 0},
                                               {0, 1, kMin}, {kMax, 2, kMax, kMin}, {-1, 0}};
  for (int i = 0; i < 30; ++i) {
    std::vector<int32_t> rec{static_cast<int32_t>(c.Below(3)), 0};
    const int n = static_cast<int>(c.Below(12));
    for (int k = 0; k < n; ++k) rec.push_back(c.Chance(10) ? (c.Chance(50) ? kMin : kMax) : c.Between(-50, 50));
    rec[1] = n;
    records.push_back(rec);
  }
  for (const auto& rec : records) {
    std::vector<int32_t> extra = rec;
    extra.push_back(99);  // a value after the record's end is not read
    exercise(extra, "record " + Join(extra));
    for (size_t len = 0; len <= rec.size(); ++len)
      exercise(std::vector<int32_t>(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(len)),
               "record " + Join(rec) + " cut to " + std::to_string(len) + " values");
  }
  // Random values: counts that lie, negative, huge.
  for (int i = 0; i < 300; ++i) {
    std::vector<int32_t> rec;
    const int len = static_cast<int>(c.Below(10));
    for (int k = 0; k < len; ++k) rec.push_back(c.Chance(20) ? (c.Chance(50) ? kMin : kMax) : c.Between(-8, 12));
    exercise(rec, "random record " + Join(rec));
  }
  // A count that the values do not back must not reserve storage for it.
  for (const auto& rec : std::vector<std::vector<int32_t>>{
           {0, 2000000000}, {1, kMax, 5, 6}, {0, 1 << 30, 1, 2, 3}, {0, 1 << 20, 4}, {1, 50000, 8, 9}, {0, 5000}}) {
    r.ReadRecord(tag, {0, 0});
    const int64_t bytes = h->memory().liveBytes();
    r.ReadRecord(tag, rec);
    // What the delivered values need, and some room for growth.
    const int64_t grown = h->memory().liveBytes() - bytes;
    if (grown > 4096 + 32 * static_cast<int64_t>(rec.size()))
      ch.Report("mismatch",
                "record " + Join(rec) + ": the tag holds " + std::to_string(grown) + " more bytes after it");
    exercise(rec, "record " + Join(rec));
  }
  ch.Count("steps", r.steps());
  r.End();
  UnloadClean(*host, ch, "records");
  ch.Count("checks");
}

void CheckDamagedScenes(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  const fs::path file = Scratch(cfg, "damaged"), again = Scratch(cfg, "damaged-again");
  for (size_t k = 0; k < cfg.damagedScenes; ++k) {
    ch.Progress("damaged scene " + std::to_string(k));
    const uint64_t seed = MixSeed(cfg.seed ^ 0xDA3A, k);
    Runner r(*h, Scratch(cfg, "damaged-state"));
    Sequence s = StorableSequenceOf(cfg, seed);
    // The last tag of the scene is the last thing in its file.
    s.actions.push_back(NewObject("Last"));
    s.actions.push_back(PutTag("Last"));
    AddFrames(s.actions, "Last", {4, -2, 9});
    if (!r.Run(s)) {
      ReportMismatch(ch, "damaged scene " + std::to_string(k) + " (sequence seed " + std::to_string(seed) + ")",
                     r.failure());
      continue;
    }
    if (!SaveScene(*h, file, *r.document()).ok) {
      ch.Report("mismatch", "damaged scene: save failed");
      continue;
    }
    const std::vector<std::vector<int32_t>> records = r.ModelRecords();
    const std::string bytes = ReadFile(file);
    const size_t docs = h->documents().size();

    auto load = [&](const std::string& data, const std::string& what) -> bvhost::SceneLoadResult {
      WriteFile(file, data);
      bvhost::SceneLoadResult result = LoadScene(*h, file);
      ch.Count("damaged");
      if (!result.ok && (!result.documents.empty() || h->documents().size() != docs || result.error.empty()))
        ch.Report("mismatch", what + ": a refused scene left documents behind or gave no reason");
      return result;
    };
    auto drop = [&](const bvhost::SceneLoadResult& result) {
      for (bvhost::Document* d : result.documents) h->CloseDocument(*d);
    };

    // Cut short anywhere: refused with a reason.
    const size_t step = std::max<size_t>(1, bytes.size() / 300);
    for (size_t len = 0; len < bytes.size(); len += (bytes.size() - len <= 64 ? 1 : step)) {
      const bvhost::SceneLoadResult result =
          load(bytes.substr(0, len), "scene cut to " + std::to_string(len) + " bytes");
      if (result.ok)
        ch.Report("mismatch",
                  "a scene cut to " + std::to_string(len) + " of " + std::to_string(bytes.size()) + " bytes loaded");
      drop(result);
    }
    // Bytes changed at random: refused, or loaded and usable.
    SeededChooser c(seed);
    for (int i = 0; i < 150; ++i) {
      std::string damaged = bytes;
      const int flips = 1 + static_cast<int>(c.Below(4));
      for (int f = 0; f < flips; ++f)
        damaged[c.Below(static_cast<uint32_t>(damaged.size()))] = static_cast<char>(c.Below(256));
      const bvhost::SceneLoadResult result = load(damaged, "scene with changed bytes");
      for (bvhost::Document* d : result.documents) {
        for (int32_t f : {0, 5, -1}) {
          d->SetFrame(f);
          d->Execute();
        }
        for (bvhost::Object* op : d->objects())
          for (bvhost::Tag* t : op->tags()) h->BuildDescription(*t);
        if (!SaveScene(*h, again, *d).ok) ch.Report("mismatch", "a loaded damaged scene could not be saved");
      }
      drop(result);
    }
    // The last tag's record cut short inside a well-formed file: the scene
    // loads, names that tag as damaged, and the tag holds what it read.
    const std::vector<int32_t>& last = records.back();
    const size_t tail = 4 * (last.size() + 1);
    std::string expectTail;
    for (int32_t v : std::vector<int32_t>{static_cast<int32_t>(last.size())})
      expectTail.append(reinterpret_cast<const char*>(&v), 4);
    for (int32_t v : last) expectTail.append(reinterpret_cast<const char*>(&v), 4);
    if (bytes.size() < tail || bytes.compare(bytes.size() - tail, tail, expectTail) != 0) {
      ch.Report("mismatch", "damaged scene: the last tag's record is not at the end of the file");
      continue;
    }
    for (size_t len = 0; len < last.size(); ++len) {
      std::string cut = bytes.substr(0, bytes.size() - tail);
      const int32_t n = static_cast<int32_t>(len);
      cut.append(reinterpret_cast<const char*>(&n), 4);
      cut.append(reinterpret_cast<const char*>(last.data()), 4 * len);
      const bvhost::SceneLoadResult result = load(cut, "last record cut to " + std::to_string(len));
      const std::string what =
          "a scene whose last tag record " + Join(last) + " is cut to " + std::to_string(len) + " values";
      if (!result.ok || !result.damaged || result.problems.size() != 1 ||
          result.problems.front().rfind("damaged scene: ", 0) != 0) {
        ch.Report("mismatch", what + ": not loaded with one damaged-scene problem");
        drop(result);
        continue;
      }
      // Expected: every other tag as saved; the last one as its read leaves it.
      bvmodel::Model m;
      const int mtag = m.CreateTag(m.AddObject(m.NewDocument(25), "x"));
      m.ReadRecord(mtag, std::vector<int32_t>(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(len)));
      std::vector<std::vector<int32_t>> want = records;
      want.back() = m.WriteRecord(mtag);
      std::vector<std::vector<int32_t>> got;
      for (bvhost::Object* op : result.documents.front()->objects())
        for (bvhost::Tag* t : op->tags()) got.push_back(h->WriteRecord(*t));
      if (got != want) ch.Report("mismatch", what + ": the loaded tags hold other records");
      drop(result);
    }
  }
  fs::remove(file);
  fs::remove(again);
  UnloadClean(*host, ch, "damaged scenes");
  ch.Count("checks");
}

void CheckRefusals(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  std::vector<Sequence> scenes;
  {
    // A failed conversion keeps the list and the tracks the object had.
    Sequence s;
    s.fps = 25;
    auto& a = s.actions;
    for (const char* name : {"A", "B"}) a.push_back(NewObject(name));
    a.push_back(PutTag("A"));
    AddFrames(a, "A", {5, 10});
    a.push_back(Convert("A", 1));
    AddFrames(a, "A", {7, 12, -3});
    for (Fault f : {Fault::kTrackAlloc, Fault::kCurve, Fault::kKeys}) {
      a.push_back(SetFault(f, true));
      a.push_back(Convert("A", 1));
      a.push_back(Make(Op::kInspect));
      a.push_back(SetFault(f, false));
    }
    a.push_back(Convert("A", 1));
    a.push_back(Make(Op::kInspect));
    // Refused writes: nothing changes visibility, and nothing else breaks.
    AddFrames(a, "A", {2, 4});
    a.push_back(Link("A", {"B"}));
    a.push_back(SetFault(Fault::kParameterWrites, true));
    a.push_back(Play(0, 6));
    a.push_back(Set("A", bvmodel::kStartHidden, 1));
    a.push_back(At(3));
    a.push_back(Link("A", {}));
    a.push_back(At(4));
    a.push_back(SetFault(Fault::kParameterWrites, false));
    a.push_back(Play(0, 6));
    // A description that does not load keeps the selection reset pending.
    a.push_back(SetFault(Fault::kDescriptionLoad, true));
    a.push_back(Set("A", bvmodel::kFrameList, 1));
    a.push_back(Press("A", bvmodel::kRemoveFrame));
    a.push_back(Press("A", bvmodel::kAddFrame));
    a.push_back(SetFault(Fault::kDescriptionLoad, false));
    a.push_back(Press("A", bvmodel::kAddFrame));
    a.push_back(Make(Op::kInspect));
    scenes.push_back(s);
  }
  // A conversion refused its keys has read the list in order, one refused its
  // track or curve has not: with no description build in between to sort
  // it, the next removal shows which.
  for (Fault refused : {Fault::kKeys, Fault::kCurve, Fault::kTrackAlloc}) {
    Sequence s;
    s.fps = 60;
    s.actions = {NewObject("B"),
                 PutTag("B"),
                 SetFault(Fault::kDescriptionLoad, true),
                 At(24),
                 Press("B", bvmodel::kAddCurrentFrame),
                 Press("B", bvmodel::kAddFrame),
                 SetFault(refused, true),
                 Convert("B", 1),
                 Press("B", bvmodel::kRemoveFrame),
                 Make(Op::kInspect)};
    scenes.push_back(s);
  }
  {
    // No positive frame rate: the conversion changes nothing and keeps the list.
    for (int32_t fps : {0, -5}) {
      Sequence s;
      s.fps = fps;
      s.actions = {NewObject("A"), PutTag("A")};
      AddFrames(s.actions, "A", {3, 8});
      s.actions.push_back(Convert("A", 1));
      s.actions.push_back(Play(-2, 9));
      s.actions.push_back(Make(Op::kInspect));
      scenes.push_back(s);
    }
  }
  for (size_t i = 0; i < scenes.size(); ++i) {
    Runner r(*h, Scratch(cfg, "refusals"));
    if (!r.Run(scenes[i])) ReportMismatch(ch, "refusal scene " + std::to_string(i), r.failure());
    ch.Count("faults", r.faultsToggled());
    ch.Count("steps", r.steps());
  }
  UnloadClean(*host, ch, "refusals");
  ch.Count("checks");
}

void CheckWriteLimits(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  {
    Runner r(*h, Scratch(cfg, "limits-state"));
    Sequence s;
    s.fps = 25;
    s.actions = {NewObject("A"), NewObject("B"), PutTag("A"), PutTag("B"), PutTag("A")};
    AddFrames(s.actions, "A", {1, 2, 3});
    AddFrames(s.actions, "B", {9});
    if (!r.Run(s)) ReportMismatch(ch, "write limits", r.failure());
    const fs::path file = Scratch(cfg, "limits");
    if (!SaveScene(*h, file, *r.document()).ok) ch.Report("mismatch", "write limits: the first save failed");
    const std::string saved = ReadFile(file);
    r.Step(Set("B", bvmodel::kFrame, 11));
    r.Step(Press("B", bvmodel::kAddFrame));
    size_t total = 0;
    for (const auto& rec : r.ModelRecords()) total += rec.size();
    for (size_t limit = 0; limit <= total; ++limit) {
      h->faults().hyperFileWriteLimit = static_cast<int64_t>(limit);
      const bvhost::SceneSaveResult result = SaveScene(*h, file, *r.document());
      ch.Count("faults");
      if (limit < total && (result.ok || ReadFile(file) != saved))
        ch.Report("mismatch", "a save with room for " + std::to_string(limit) + " of " + std::to_string(total) +
                                  " values did not fail cleanly");
      if (limit == total && !result.ok)
        ch.Report("mismatch", "a save with room for every value failed: " + result.error);
    }
    h->faults().hyperFileWriteLimit = -1;
    // The tag's own write says when the file refused a value.
    bvhost::Tag* tag = r.document()->FindObject("A")->FindTag(bvmodel::kTagType, 0);
    const size_t size = r.RealRecords().front().size();
    for (size_t limit = 0; limit <= size; ++limit) {
      bvhost::HyperFile hf(static_cast<int64_t>(limit));
      const int32_t result = tag->CallWrite(hf);
      ch.Count("faults");
      if ((result != 0) != (limit == size))
        ch.Report("mismatch", "write with room for " + std::to_string(limit) + " of " + std::to_string(size) +
                                  " values answered " + std::to_string(result));
    }
    fs::remove(file);
  }
  UnloadClean(*host, ch, "write limits");
  ch.Count("checks");
}

// ---- allocation faults -------------------------------------------------------------------

uint64_t CountRequests(const Config& cfg, const Sequence& s, Channel& ch) {
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error) || !host.Boot().ok()) {
    ch.Report("crash", "cannot boot the plug-in: " + error);
    return 0;
  }
  {
    Runner r(host, Scratch(cfg, "count"));
    if (!r.Run(s)) ReportMismatch(ch, "allocation scenario", r.failure());
  }
  UnloadClean(host, ch, "allocation scenario");
  return host.memory().requests();
}

void RunWithAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch) {
  const std::string what = std::string(persistent ? "requests from " : "request ") + std::to_string(n) + " failing";
  bvhost::Host host(cfg.api);
  host.memory().FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error)) {
    ch.Report("crash", "cannot open the plug-in: " + error);
    return;
  }
  const bool booted = host.Boot().ok();
  if (!booted && host.memory().failedRequests() == 0)
    ch.Report("mismatch", what + ": boot failed with no failed request");
  {
    Runner r(host, Scratch(cfg, "alloc"));
    r.Begin(s.fps);
    bool exact = booted;
    for (size_t i = 0; i < s.actions.size(); ++i) {
      r.Step(s.actions[i], false);
      if (!exact) continue;
      exact = false;
      std::string why;
      if (host.memory().failedRequests() == 0) {
        if (r.Verify())
          exact = true;
        else
          why = r.failure();
      } else if (!r.CompareDegraded(s.actions[i], !persistent, &why)) {
        why = "after the failure: " + why;
      }
      std::string line = ActionLine(s.actions[i]);
      std::replace(line.begin(), line.end(), '\n', ';');
      if (!why.empty()) ch.Report("mismatch", what + ", step " + std::to_string(i + 1) + " (" + line + "): " + why);
    }
  }
  UnloadClean(host, ch, what);
  ch.Count("faults");
}

// ---- the host's own allocations failing ----------------------------------------------------

uint64_t CountHostRequests(const Config& cfg, const Sequence& s, Channel& ch) {
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error) || !host.Boot().ok()) {
    ch.Report("crash", "cannot boot the plug-in: " + error);
    return 0;
  }
  const uint64_t before = bvhost::HostAllocations::requests();
  {
    Runner r(host, Scratch(cfg, "count-host"));
    r.WatchHost(true);
    if (!r.Run(s)) ReportMismatch(ch, "allocation scenario", r.failure());
  }
  const uint64_t requests = bvhost::HostAllocations::requests() - before;
  UnloadClean(host, ch, "allocation scenario");
  return requests;
}

void RunWithHostAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch) {
  const std::string what =
      std::string(persistent ? "host requests from " : "host request ") + std::to_string(n) + " failing";
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error) || !host.Boot().ok()) {
    ch.Report("crash", "cannot boot the plug-in: " + error);
    return;
  }
  {
    Runner r(host, Scratch(cfg, "alloc-host"));
    r.Begin(s.fps);
    r.WatchHost(true);
    bvhost::HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
    bool exact = true;
    for (size_t i = 0; i < s.actions.size(); ++i) {
      const uint64_t failedBefore = bvhost::HostAllocations::failed();
      r.Step(s.actions[i], false);
      if (!exact) continue;
      std::string why;
      if (bvhost::HostAllocations::failed() == failedBefore) {
        if (!r.Verify()) why = r.failure();
      } else {
        exact = false;
        // A save and load that memory stopped leaves the document as it
        // was; other steps may have dropped what found no memory, quietly.
        if (s.actions[i].op == Op::kReload && !r.SameAsModel(&why)) why = "after a failed reload: " + why;
      }
      if (!why.empty()) {
        std::string line = ActionLine(s.actions[i]);
        std::replace(line.begin(), line.end(), '\n', ';');
        ch.Report("mismatch", what + ", step " + std::to_string(i + 1) + " (" + line + "): " + why);
      }
    }
    bvhost::HostAllocations::Disarm();
    r.WatchHost(false);
    if (bvhost::HostAllocations::failed() == 0) ch.Report("mismatch", what + ": no request failed");
    ch.Count("contained", host.containedFailures());
    ch.Count("host-ops-failed", r.hostFailures());
  }
  UnloadClean(host, ch, what);
  ch.Count("faults");
}

// ---- fuzzer seeds --------------------------------------------------------------------------

void WriteCorpus(const Config& cfg, const fs::path& dir, size_t count) {
  Channel quiet(-1);
  auto host = BootedHost(cfg, quiet);
  if (!host) return;
  fs::create_directories(dir / "scene");
  fs::create_directories(dir / "read");
  for (size_t k = 0; k < count; ++k) {
    Runner r(*host, Scratch(cfg, "corpus"));
    r.Run(StorableSequenceOf(cfg, MixSeed(cfg.seed ^ 0xC03B, k)));
    SaveScene(*host, dir / "scene" / ("seed-" + std::to_string(k) + ".scene"), *r.document());
    size_t i = 0;
    for (const auto& rec : r.RealRecords())
      WriteFile(dir / "read" / ("seed-" + std::to_string(k) + "-" + std::to_string(i++) + ".rec"),
                std::string(reinterpret_cast<const char*>(rec.data()), rec.size() * 4));
  }
  host->Unload();
}

}  // namespace bvval
