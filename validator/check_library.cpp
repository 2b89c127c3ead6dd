// The library as a host sees it: its file, loading and unloading, many
// documents, the steady state.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "check_tools.h"
#include "runner.h"
#include "files/scene_file.h"

namespace fs = std::filesystem;

namespace bvval {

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
#ifndef __APPLE__
  // A dylib: this system's loader cannot open it, nor is its file ours to judge here.
  unsigned char magic[4] = {};
  std::ifstream(cfg.plugin, std::ios::binary).read(reinterpret_cast<char*>(magic), sizeof(magic));
  if (magic[0] == 0xcf && magic[1] == 0xfa && magic[2] == 0xed && magic[3] == 0xfe) {
    ch.Report("skipped", "a Mach-O library, which dlopen cannot open here (the macOS build's tests check its file)");
    return;
  }
#endif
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
      // The host's question box is one for all documents: an answer one of
      // them left is not the next one's.
      runners[d]->DropUntakenAnswers();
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

}  // namespace bvval
