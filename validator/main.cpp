// validate: loads the built plug-in through the host the way a host does and
// abuses it — random use against a reference model, damaged scenes, failing
// allocations and refused host operations, repeated loading, many documents —
// each check in a process of its own. Prints one closing line of figures and
// exits non-zero on any mismatch, crash or leak.
//
//   validate [--plugin=PATH] [--api=16049] [--seed=N] [--sequences=N] [--quick]
//            [--only=CHECK,...] [--skip=CHECK,...] [--replay=SEED] [--print=SEED] [--script=FILE]
//            [--corpus=DIR]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "plugin/plugin_library.h"

namespace fs = std::filesystem;
using namespace bvval;

namespace {

struct Options {
  Config cfg;
  std::set<std::string> only, skip;
  bool haveSeed = false;
  uint64_t replay = 0, print = 0;
  bool doReplay = false, doPrint = false;
  fs::path corpus;
  fs::path script;
};

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--plugin=PATH] [--api=VERSION] [--seed=N] [--sequences=N] [--length=N]\n"
               "          [--fault-sequences=N] [--host-fault-stride=K] [--round-trips=N] [--damaged-scenes=N]\n"
               "          [--cycles=N] [--quick] [--only=CHECK,...] [--skip=CHECK,...] [--timeout=SECONDS]\n"
               "          [--replay=SEED] [--print=SEED] [--script=FILE] [--corpus=DIR] [--fresh-handles]\n"
               "       %s --list   (the checks, each with what it shows)\n"
               "checks:",
               argv0, argv0);
  for (const CheckInfo& c : Checks()) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
  return 2;
}

bool Parse(int argc, char** argv, Options* o) {
  Config& c = o->cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
    // Digits only: "--seed=N" typed as the usage shows it is no seed 0.
    bool bad = false;
    auto number = [&] {
      errno = 0;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
          errno == ERANGE) {
        std::fprintf(stderr, "validate: bad number '%s' for %s: expected a whole number of digits, 0 or more\n",
                     value.c_str(), key.c_str());
        bad = true;
      }
      return n;
    };
    if (key == "--plugin")
      c.plugin = fs::absolute(value);
    else if (key == "--api")
      c.api = static_cast<int32_t>(std::min<unsigned long long>(number(), INT32_MAX));
    else if (key == "--seed")
      o->haveSeed = true, c.seed = number();
    else if (key == "--sequences")
      c.sequences = number();
    else if (key == "--length")
      c.maxLength = number();
    else if (key == "--fault-sequences")
      c.faultSequences = number();
    else if (key == "--host-fault-stride")
      c.hostFaultStride = number();
    else if (key == "--round-trips")
      c.roundTrips = number();
    else if (key == "--damaged-scenes")
      c.damagedScenes = number();
    else if (key == "--cycles")
      c.cycles = number();
    else if (key == "--timeout")
      c.timeout = static_cast<unsigned>(number());
    else if (key == "--replay")
      o->doReplay = true, o->replay = number();
    else if (key == "--print")
      o->doPrint = true, o->print = number();
    else if (key == "--corpus")
      o->corpus = value;
    else if (key == "--script")
      o->script = value;
    // Handles that never come back, where the host otherwise recycles them
    // as addresses are.
    else if (key == "--fresh-handles")
      bvhost::HandleRegistry::Instance().SetRecycling(false);
    else if (key == "--quick") {
      c.sequences = 60;
      c.maxLength = 30;
      c.faultSequences = 0;
      c.persistentFaults = false;
      c.hostFaultStride = 97;
      c.roundTrips = 4;
      c.repeatRounds = 30;
      c.chaseRounds = 20;
      c.damagedScenes = 1;
      c.cycles = 4;
    } else if (key == "--only" || key == "--skip") {
      std::stringstream list(value);
      for (std::string name; std::getline(list, name, ',');) (key == "--only" ? o->only : o->skip).insert(name);
    } else {
      return false;
    }
    if (bad) return false;
  }
  for (const auto* names : {&o->only, &o->skip})
    for (const std::string& name : *names)
      if (!FindCheck(name)) return false;
  return true;
}

fs::path DefaultPlugin() {
  const fs::path exe = bvhost::ExecutableDir();
  return exe.parent_path() / "plugin" / "Blinkvane" / bvhost::PluginLibrary::FileName("Blinkvane");
}

// Shortens a failing sequence: drops what the failure does not need, each
// candidate run in a child of its own.
Sequence Shorten(const Config& cfg, Sequence s, size_t failedAt, std::string* failure) {
  size_t trials = 0;
  auto fails = [&](const Sequence& candidate, std::string* why) {
    ++trials;
    const ChildOutcome out = RunInChild(
        [&](Channel& ch) {
          size_t at = 0;
          const std::string f = RunOne(cfg, candidate, &at);
          if (!f.empty()) ch.Report("fail", f);
        },
        cfg.timeout);
    if (!out.clean) {
      if (why) *why = "crash: " + out.how;
      return true;
    }
    if (out.tally.problems.empty()) return false;
    if (why) *why = out.tally.problems.front().text;
    return true;
  };
  if (failedAt + 1 < s.actions.size()) {
    Sequence cut = s;
    cut.actions.resize(failedAt + 1);
    if (fails(cut, nullptr)) s = cut;
  }
  size_t parts = 2;
  while (s.actions.size() >= 2 && trials < 400) {
    const size_t n = s.actions.size();
    const size_t chunk = (n + parts - 1) / parts;
    bool reduced = false;
    for (size_t start = 0; start < n && !reduced; start += chunk) {
      Sequence candidate = s;
      candidate.actions.erase(candidate.actions.begin() + static_cast<std::ptrdiff_t>(start),
                              candidate.actions.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + chunk)));
      if (fails(candidate, nullptr)) {
        s = candidate;
        parts = std::max<size_t>(parts - 1, 2);
        reduced = true;
      }
    }
    if (!reduced) {
      if (parts >= n) break;
      parts = std::min(n, parts * 2);
    }
  }
  const Sequence effective = Effective(s);
  if (fails(effective, failure)) return effective;
  if (!fails(s, failure)) *failure = "(the shortened sequence no longer fails on its own)";
  return s;
}

std::string Indent(const std::string& text) {
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  while (!out.empty() && (out.back() == ' ')) out.pop_back();
  return out;
}

void PrintShortened(const Config& cfg, const std::string& title, uint64_t seed, const Sequence& s, size_t failedAt) {
  std::string failure;
  const Sequence shortened = Shorten(cfg, s, failedAt, &failure);
  std::printf("%s (sequence seed %llu)\n", title.c_str(), static_cast<unsigned long long>(seed));
  std::printf("  shortened from %zu to %zu actions: %s\n", s.actions.size(), shortened.actions.size(), failure.c_str());
  // The host tool knows no faults and wants a positive frame rate.
  const bool tool = shortened.fps > 0 && std::none_of(shortened.actions.begin(), shortened.actions.end(),
                                                      [](const Action& a) { return a.op == Op::kFault; });
  std::printf("  replay: validate --replay=%llu; or this script with validate --script=FILE%s:\n%s",
              static_cast<unsigned long long>(seed), tool ? " or the host tool" : "",
              Indent(Script(shortened)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const CheckInfo& c : Checks()) std::printf("%-15s %s\n", c.name, c.description);
    return 0;
  }
  if (!Parse(argc, argv, &o)) return Usage(argv[0]);
  Config& cfg = o.cfg;
  if (cfg.plugin.empty()) cfg.plugin = DefaultPlugin();
  if (!o.haveSeed) cfg.seed = (static_cast<uint64_t>(std::random_device()()) << 20) ^ std::random_device()();
  cfg.scratch = fs::temp_directory_path();

  if (o.doPrint) {
    std::printf("%s", Script(Effective(SequenceOf(cfg, o.print))).c_str());
    return 0;
  }
  if (!fs::exists(cfg.plugin)) {
    std::fprintf(stderr, "validate: no plug-in at %s (use --plugin=PATH)\n", cfg.plugin.c_str());
    return 2;
  }
  if (!o.corpus.empty()) {
    WriteCorpus(cfg, o.corpus, 12);
    return 0;
  }
  if (o.doReplay || !o.script.empty()) {
    Sequence s;
    if (o.doReplay) {
      s = SequenceOf(cfg, o.replay);
      std::printf("%s", Script(s).c_str());
    } else {
      std::ifstream in(o.script);
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      if (!in) {
        std::fprintf(stderr, "validate: cannot read the script %s\n", o.script.c_str());
        return 2;
      }
      if (!ParseScript(text.str(), &s, &error)) {
        std::fprintf(stderr, "validate: %s: cannot run %s\n", o.script.c_str(), error.c_str());
        return 2;
      }
    }
    size_t at = 0;
    const std::string failure = RunOne(cfg, s, &at);
    if (failure.empty()) {
      std::printf("# passed\n");
      return 0;
    }
    std::printf("# fails at action %zu (%s): %s\n", at + 1, ActionLine(s.actions[at]).c_str(), failure.c_str());
    return 1;
  }

  std::printf("validate: %s, API %d, seed %llu\n", cfg.plugin.c_str(), cfg.api,
              static_cast<unsigned long long>(cfg.seed));
  const auto started = std::chrono::steady_clock::now();
  Tally total;
  size_t detailed = 0;
  auto wanted = [&](const std::string& name) {
    return (o.only.empty() || o.only.count(name) != 0) && o.skip.count(name) == 0;
  };
  auto child = [&](const std::string& name, const std::function<void(Channel&)>& body) {
    ChildOutcome out = RunInChild(body, cfg.timeout);
    if (!out.clean)
      out.tally.problems.push_back(
          {"crash", name + ": " + out.how + (out.lastProgress.empty() ? "" : " in " + out.lastProgress)});
    total.Add(out.tally);
    return out;
  };
  // Problems printed one by one, unless shown already (shortened sequences).
  auto lap = std::chrono::steady_clock::now();
  auto report = [&](const std::string& name, const Tally& t, bool shown = false) {
    const auto now = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(now - lap).count();
    lap = now;
    size_t bad = 0;
    for (const Problem& p : t.problems) {
      if (p.kind == "sequence") continue;
      ++bad;
      if (!shown && detailed++ < 20) std::printf("  %s: %s: %s\n", name.c_str(), p.kind.c_str(), p.text.c_str());
    }
    if (bad == 0)
      std::printf("  %-15s ok (%.1f s)\n", name.c_str(), took);
    else
      std::printf("  %-15s %zu problems (%.1f s)\n", name.c_str(), bad, took);
  };
  // The checks of one child each, in the catalogue's order; sequences and
  // allocation, which come last there, run below in many children.
  for (const CheckInfo& check : Checks()) {
    if (!check.run || !wanted(check.name)) continue;
    const Tally t = child(check.name, [&](Channel& ch) { check.run(cfg, ch); }).tally;
    report(check.name, t);
    if (check.figure)
      std::printf("  %-15s %llu %s\n", "", static_cast<unsigned long long>(t[check.figure]), check.figureText);
  }

  if (wanted("sequences")) {
    Tally seqs;
    std::vector<std::pair<size_t, std::string>> failed;  // sequence index, problem line
    for (size_t next = 0; next < cfg.sequences;) {
      const size_t end = std::min(cfg.sequences, next + cfg.batch);
      const ChildOutcome out = child("sequences", [&](Channel& ch) { CheckSequences(cfg, ch, next, end); });
      seqs.Add(out.tally);
      for (const Problem& p : out.tally.problems)
        if (p.kind == "sequence") failed.emplace_back(std::strtoull(p.text.c_str(), nullptr, 10), p.text);
      if (out.clean) {
        next = end;
        continue;
      }
      // The sequence that was running crashed: go on after it.
      size_t at = next;
      if (out.lastProgress.rfind("sequence ", 0) == 0) at = std::strtoull(out.lastProgress.c_str() + 9, nullptr, 10);
      failed.emplace_back(at, "");
      next = at + 1;
    }
    size_t shown = 0;
    for (const auto& f : failed) {
      const uint64_t seed = MixSeed(cfg.seed, f.first);
      const Sequence s = SequenceOf(cfg, seed);
      size_t failedAt = s.actions.size() - 1;
      std::string text = "crash";
      if (!f.second.empty()) {
        std::istringstream in(f.second);
        uint64_t index = 0, sseed = 0;
        in >> index >> sseed >> failedAt;
        std::getline(in, text);
        std::getline(in, text);
        total.problems.push_back({"mismatch", text});
        seqs.problems.push_back({"mismatch", text});
      }
      if (shown++ < 3)
        PrintShortened(cfg,
                       "  MISMATCH in random sequence " + std::to_string(f.first) + ": " + text + " at action " +
                           std::to_string(failedAt + 1) + " of " + std::to_string(s.actions.size()),
                       seed, s, failedAt);
    }
    report("sequences", seqs, true);
    ++total.counts["checks"];
  }

  if (wanted("allocation")) {
    std::vector<std::pair<std::string, Sequence>> scenes = {{"fixed scene", AllocationScenario()}};
    for (size_t k = 0; k < cfg.faultSequences; ++k) {
      const uint64_t seed = MixSeed(cfg.seed ^ 0xFA17, k);
      scenes.emplace_back("random sequence " + std::to_string(seed), SequenceOf(cfg, seed));
    }
    Tally faults;
    for (const auto& scene : scenes) {
      ChildOutcome counted =
          RunInChild([&](Channel& ch) { ch.Count("requests", CountRequests(cfg, scene.second, ch)); }, cfg.timeout);
      const uint64_t requests = counted.tally["requests"];
      counted.tally.counts.erase("requests");
      if (!counted.clean) counted.tally.problems.push_back({"crash", scene.first + ": " + counted.how});
      total.Add(counted.tally);
      faults.Add(counted.tally);
      std::printf("  allocation: %s makes %llu requests; each fails once%s\n", scene.first.c_str(),
                  static_cast<unsigned long long>(requests), cfg.persistentFaults ? ", and from it on" : "");
      for (uint64_t n = 1; n <= requests; ++n) {
        for (bool persistent : {false, true}) {
          if (persistent && !cfg.persistentFaults) continue;
          const std::string where =
              scene.first + ", " + (persistent ? "requests from " : "request ") + std::to_string(n);
          const ChildOutcome out =
              child(where, [&](Channel& ch) { RunWithAllocationFault(cfg, scene.second, n, persistent, ch); });
          Tally t = out.tally;
          for (Problem& p : t.problems) p.text = scene.first + ": " + p.text;
          faults.Add(t);
        }
      }
    }
    // The host's own memory failing, in the fixed scene: every request, or
    // every k-th for a shorter run.
    ChildOutcome counted = RunInChild(
        [&](Channel& ch) { ch.Count("requests", CountHostRequests(cfg, AllocationScenario(), ch)); }, cfg.timeout);
    const uint64_t requests = counted.tally["requests"];
    counted.tally.counts.erase("requests");
    if (!counted.clean) counted.tally.problems.push_back({"crash", "host allocations: " + counted.how});
    total.Add(counted.tally);
    faults.Add(counted.tally);
    const uint64_t stride = cfg.hostFaultStride;
    if (requests == 0)
      std::printf(
          "  allocation: no host request seen (operator new is another's here, as under valgrind):"
          " the host's own memory is not failed\n");
    else
      std::printf("  allocation: the fixed scene makes %llu host requests; %s fails once%s\n",
                  static_cast<unsigned long long>(requests),
                  stride == 0   ? "none"
                  : stride == 1 ? "each"
                                : ("one in " + std::to_string(stride)).c_str(),
                  cfg.persistentFaults ? ", and from it on" : "");
    for (uint64_t n = 1; stride != 0 && n <= requests; n += stride) {
      for (bool persistent : {false, true}) {
        if (persistent && !cfg.persistentFaults) continue;
        const std::string where =
            std::string("fixed scene, ") + (persistent ? "host requests from " : "host request ") + std::to_string(n);
        const ChildOutcome out = child(
            where, [&](Channel& ch) { RunWithHostAllocationFault(cfg, AllocationScenario(), n, persistent, ch); });
        Tally t = out.tally;
        for (Problem& p : t.problems) p.text = "fixed scene: " + p.text;
        faults.Add(t);
      }
    }
    std::printf("  %-15s host failures contained by the table's barrier %llu, host operations that ran out %llu\n", "",
                static_cast<unsigned long long>(faults["contained"]),
                static_cast<unsigned long long>(faults["host-ops-failed"]));
    report("allocation", faults);
    ++total.counts["checks"];
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t mismatches = total.Problems("mismatch"), crashes = total.Problems("crash"),
                 leaks = total.Problems("leak");
  std::printf(
      "validate: seed %llu: %llu checks, handles %s, sequences %llu, steps %llu, faults injected %llu, "
      "damaged records tried %llu, mismatches %llu, crashes %llu, leaks %llu (%.1f s)\n",
      static_cast<unsigned long long>(cfg.seed), static_cast<unsigned long long>(total["checks"]),
      bvhost::HandleRegistry::Instance().recycling() ? "recycled" : "fresh",
      static_cast<unsigned long long>(total["sequences"]), static_cast<unsigned long long>(total["steps"]),
      static_cast<unsigned long long>(total["faults"]), static_cast<unsigned long long>(total["damaged"]),
      static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(crashes),
      static_cast<unsigned long long>(leaks), seconds);
  return mismatches + crashes + leaks == 0 ? 0 : 1;
}
