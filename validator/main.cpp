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

// Parse fills this in place and main completes cfg afterwards. The flags haveSeed, doReplay and
// doPrint stand beside the numbers because 0 is a valid seed and cannot mean "not given".
struct Options {
  Config cfg;
  std::set<std::string> only, skip;
  bool haveSeed = false;
  uint64_t replay = 0, print = 0;
  bool doReplay = false, doPrint = false;
  fs::path corpus;
  fs::path script;
};

// The returned 2 is the exit status for a command line that cannot be used; main drops it for
// --help and exits with 0 instead.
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

// Arguments apply from left to right, so a later one overrides an earlier one. False means an
// unknown option, a bad number or an unknown check name, and main then prints the usage.
bool Parse(int argc, char** argv, Options* o) {
  Config& c = o->cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    // Without an equals sign eq is npos, so substr takes the whole argument as the key and the
    // value stays empty. An option that needs a number then fails in number().
    const std::string key = a.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
    // Digits only: "--seed=N" typed as the usage shows it is no seed 0.
    bool bad = false;
    auto number = [&] {
      // strtoull sets errno only on failure, so an old ERANGE left in place would reject a good
      // number.
      errno = 0;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // strtoull alone would take leading blanks and a sign, and turn -1 into a huge value; the
      // digit test refuses those. ERANGE catches digits that do not fit 64 bits.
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
      // These overwrite counts given earlier on the line: "--quick --sequences=500" runs with 500,
      // "--sequences=500 --quick" with 60.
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
      // Repeated options add to the same set. An empty value yields no name at all, so "--only="
      // leaves the set empty, which the full run takes as no restriction.
      for (std::string name; std::getline(list, name, ',');) (key == "--only" ? o->only : o->skip).insert(name);
    } else {
      return false;
    }
    // The lambda cannot return from Parse itself, so a bad number is noted and acted on here, once
    // the option chain is done.
    if (bad) return false;
  }
  // Names are checked after the whole line is read, so a mistyped check ends in the usage text and
  // not in a run that quietly leaves it out.
  for (const auto* names : {&o->only, &o->skip})
    for (const std::string& name : *names)
      if (!FindCheck(name)) return false;
  return true;
}

// Starts one level above the directory that ExecutableDir returns, so the result follows the
// executable and not the current directory.
fs::path DefaultPlugin() {
  const fs::path exe = bvhost::ExecutableDir();
  return exe.parent_path() / "plugin" / "Blinkvane" / bvhost::PluginLibrary::FileName("Blinkvane");
}

}  // namespace

// The modes are tried in a fixed order: print, corpus, replay or script, then the full run. Exit
// status 0 is a pass, 1 a failed run, 2 a command line or input that cannot be used.
int main(int argc, char** argv) {
  Options o;
  // Help counts only as the sole argument; next to others it reaches Parse, which does not know
  // it, and the exit status is 2.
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
  // Two draws are joined, the first moved up 20 bits, so the seed is wider than one draw. The full
  // run prints it at the start and the end, so --seed can repeat the run.
  if (!o.haveSeed) cfg.seed = (static_cast<uint64_t>(std::random_device()()) << 20) ^ std::random_device()();
  cfg.scratch = fs::temp_directory_path();

  // Comes before the test for the plug-in file, so a sequence can be printed without a built
  // plug-in.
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
    // With both --replay and --script given, the replay seed wins and the script is not opened.
    if (o.doReplay) {
      s = SequenceOf(cfg, o.replay);
      std::printf("%s", Script(s).c_str());
    } else {
      std::ifstream in(o.script);
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      // A failed open leaves the stream in a failed state, which the copy above does not clear. An
      // empty file sets the fail state on text only, so it still goes to ParseScript.
      if (!in) {
        std::fprintf(stderr, "validate: cannot read the script %s\n", o.script.c_str());
        return 2;
      }
      if (!ParseScript(text.str(), &s, &error)) {
        std::fprintf(stderr, "validate: %s: cannot run %s\n", o.script.c_str(), error.c_str());
        return 2;
      }
    }
    // RunOne sets a zero-based index here; the message adds 1, so index 0 is shown as action 1. An
    // empty failure text means the sequence passed.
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
  // --skip wins over --only: a check named in both does not run.
  auto wanted = [&](const std::string& name) {
    return (o.only.empty() || o.only.count(name) != 0) && o.skip.count(name) == 0;
  };
  // Problems printed one by one, unless the run showed them (shortened
  // sequences); a check that could not run here, with its reason.
  auto lap = std::chrono::steady_clock::now();
  std::vector<std::string> skipped;
  auto report = [&](const CheckInfo& check, const Tally& t) {
    const auto now = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(now - lap).count();
    // Moving the mark here makes the next check's time start where this one's ended.
    lap = now;
    size_t bad = 0;
    std::string why;
    for (const Problem& p : t.problems) {
      if (p.kind == "sequence") continue;
      if (p.kind == "skipped") {
        why = p.text;
        continue;
      }
      ++bad;
      // The counter spans the whole run, so at most 20 problems are written out over all checks.
      // It moves only for checks that do not print their own; bad still counts the rest.
      if (!check.printsProblems && detailed++ < 20)
        std::printf("  %s: %s: %s\n", check.name, p.kind.c_str(), p.text.c_str());
    }
    // A skip reason counts only when nothing else went wrong; a check with both a reason and real
    // problems is reported by its problems and stays out of skipped.
    if (bad == 0 && !why.empty()) {
      skipped.push_back(check.name);
      std::printf("  %-15s skipped: %s\n", check.name, why.c_str());
    } else if (bad == 0) {
      std::printf("  %-15s ok (%.1f s)\n", check.name, took);
    } else {
      std::printf("  %-15s %zu problems (%.1f s)\n", check.name, bad, took);
    }
  };
  for (const CheckInfo& check : Checks()) {
    if (!wanted(check.name)) continue;
    const Tally t = check.run(cfg, Children(cfg, check.name));
    total.Add(t);
    report(check, t);
    if (check.figure)
      std::printf("  %-15s %llu %s\n", "", static_cast<unsigned long long>(t[check.figure]), check.figureText);
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t mismatches = total.Problems("mismatch"), crashes = total.Problems("crash"),
                 leaks = total.Problems("leak");
  std::printf(
      "validate: seed %llu: %llu checks, handles %s, sequences %llu, steps %llu, faults injected %llu, "
      "damaged records tried %llu, mismatches %llu, crashes %llu, leaks %llu, skipped %zu (%.1f s)\n",
      static_cast<unsigned long long>(cfg.seed), static_cast<unsigned long long>(total["checks"]),
      bvhost::HandleRegistry::Instance().recycling() ? "recycled" : "fresh",
      static_cast<unsigned long long>(total["sequences"]), static_cast<unsigned long long>(total["steps"]),
      static_cast<unsigned long long>(total["faults"]), static_cast<unsigned long long>(total["damaged"]),
      static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(crashes),
      static_cast<unsigned long long>(leaks), skipped.size(), seconds);
  if (mismatches + crashes + leaks != 0) return 1;
  // Under CI every check runs: one that could not is a failure (--skip names
  // those not wanted).
  const char* ci = std::getenv("CI");
  // Only the exact text "true" switches this on; an unset variable or another value leaves a
  // skipped check without effect on the exit status.
  if (!skipped.empty() && ci && std::strcmp(ci, "true") == 0) {
    std::printf("validate: FAILED under CI, where every check must run: skipped");
    for (const std::string& name : skipped) std::printf(" %s", name.c_str());
    std::printf(" (--skip=... leaves out a check on purpose)\n");
    return 1;
  }
  return 0;
}
