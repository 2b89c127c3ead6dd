// Random sequences against the model, and the fuzzers' seeds made from them.
#include <algorithm>
#include <cstdlib>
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

// ---- random sequences against the model ------------------------------------------------

void CheckSequences(const Config& cfg, Channel& ch, size_t from, size_t to) {
  // One host serves the whole batch, so state left by one sequence would reach the next; the leak
  // reports around each sequence show growth.
  auto host = BootedHost(cfg, ch);
  if (!host) return;
  for (size_t i = from; i < to; ++i) {
    // RunSequences parses this text after a crash to learn where to go on, so its prefix and the
    // plain index must stay in step with the parsing there.
    ch.Progress("sequence " + std::to_string(i));
    // The seed follows from the run's seed and the index alone, which lets the parent process
    // rebuild the same sequence without receiving its actions.
    const uint64_t seed = MixSeed(cfg.seed, i);
    const Sequence s = SequenceOf(cfg, seed);
    const bvhost::LeakReport before = host->Leaks();
    {
      // The runner has a block of its own so that it is destroyed before the second leak report is
      // taken.
      Runner r(*host, Scratch(cfg, "sequence"));
      size_t at = 0;
      // The first line holds index, seed and failing action, the failure text starts on the
      // second. RunSequences reads the fields back in this order.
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

// A failure of the sequence itself comes before a leak, and a leak before a misuse, so the first
// cause is the one returned. When the library does not open or boot, failedAt is left as the
// caller set it.
std::string RunOne(const Config& cfg, const Sequence& s, size_t* failedAt) {
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error)) return "cannot open the plug-in: " + error;
  if (!host.Boot().ok()) return "boot failed";
  std::string failure;
  {
    // The runner must end before Unload, or what it still holds could be counted as left over.
    Runner r(host, Scratch(cfg, "replay"));
    if (!r.Run(s, failedAt)) failure = r.failure();
  }
  const bvhost::LeakReport report = host.Unload();
  if (failure.empty() && !report.clean()) failure = "left at unload: " + report.ToString();
  if (failure.empty() && !host.misuses().empty()) failure = "the host saw a misuse: " + host.misuses().front();
  return failure;
}

// ---- fuzzer seeds --------------------------------------------------------------------------

void WriteCorpus(const Config& cfg, const fs::path& dir, size_t count) {
  // No channel is passed in here, so a failed boot ends the function before a folder or file is
  // made.
  Channel quiet(-1);
  auto host = BootedHost(cfg, quiet);
  if (!host) return;
  fs::create_directories(dir / "scene");
  fs::create_directories(dir / "read");
  for (size_t k = 0; k < count; ++k) {
    Runner r(*host, Scratch(cfg, "corpus"));
    // The XOR gives the corpus another base seed than the random sequences. The run's result is
    // dropped: a scene that mismatches the model still serves as a seed.
    r.Run(StorableSequenceOf(cfg, MixSeed(cfg.seed ^ 0xC03B, k)));
    SaveScene(*host, dir / "scene" / ("seed-" + std::to_string(k) + ".scene"), *r.document());
    size_t i = 0;
    // One file per tag record, the values as raw 4-byte words in this machine's byte order: a
    // record of 5 values makes 20 bytes. The second number in the name starts at 0 again for each
    // scene.
    for (const auto& rec : r.RealRecords())
      WriteFile(dir / "read" / ("seed-" + std::to_string(k) + "-" + std::to_string(i++) + ".rec"),
                std::string(reinterpret_cast<const char*>(rec.data()), rec.size() * 4));
  }
  host->Unload();
}

// ---- the sequences' run: batches of sequences, one child each --------------------------

namespace {

// Shortens a failing sequence: drops what the failure does not need, each
// candidate run in a child of its own.
Sequence Shorten(const Config& cfg, Sequence s, size_t failedAt, std::string* failure) {
  // Counts child runs. Only the loop's condition looks at it, so a pass already begun may go
  // beyond 400, and the final confirming runs are not held back.
  size_t trials = 0;
  // Any failure counts, a crash, a timeout or a reported problem, even if it is not the one first
  // seen. The reason is written only when the caller passes a place for it.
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
  // Actions after the failing one are usually not needed: with failedAt 11 of 60 actions, 12 are
  // kept. The cut stands only if it still fails. After a crash failedAt is the last index, so this
  // step is skipped.
  if (failedAt + 1 < s.actions.size()) {
    Sequence cut = s;
    cut.actions.resize(failedAt + 1);
    if (fails(cut, nullptr)) s = cut;
  }
  size_t parts = 2;
  // Tries to remove one part at a time, with finer parts when none can go. With 12 actions that
  // all matter, the chunks are 6, 3, 2 and then 1 action long, and the search ends.
  while (s.actions.size() >= 2 && trials < 400) {
    const size_t n = s.actions.size();
    // Rounded up so that the parts cover the whole list: 10 actions in 4 parts give chunks of 3,
    // 3, 3 and 1, the last clamped by the min below.
    const size_t chunk = (n + parts - 1) / parts;
    bool reduced = false;
    for (size_t start = 0; start < n && !reduced; start += chunk) {
      Sequence candidate = s;
      candidate.actions.erase(candidate.actions.begin() + static_cast<std::ptrdiff_t>(start),
                              candidate.actions.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + chunk)));
      if (fails(candidate, nullptr)) {
        s = candidate;
        // One part is gone, so one part fewer keeps the chunk size about the same. The scan starts
        // over because n and the offsets no longer fit s.
        parts = std::max<size_t>(parts - 1, 2);
        reduced = true;
      }
    }
    if (!reduced) {
      // With as many parts as actions, each single action has been tried and none could go.
      if (parts >= n) break;
      parts = std::min(n, parts * 2);
    }
  }
  // The effective form is preferred only once a run of its own has failed. These last runs are
  // also the first to fill in the failure text, which the search above passes as null.
  const Sequence effective = Effective(s);
  if (fails(effective, failure)) return effective;
  if (!fails(s, failure)) *failure = "(the shortened sequence no longer fails on its own)";
  return s;
}

// Indents by four spaces at the start and after each newline, then strips trailing spaces, so text
// ending in a newline leaves no dangling indent. Empty text stays empty.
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
  // The seed stands for the whole sequence, while the script printed below it is the shortened
  // one.
  std::printf("  replay: validate --replay=%llu; or this script with validate --script=FILE%s:\n%s",
              static_cast<unsigned long long>(seed), tool ? " or the host tool" : "",
              Indent(Script(shortened)).c_str());
}

}  // namespace

Tally RunSequences(const Config& cfg, const Children& children) {
  Tally seqs;
  std::vector<std::pair<size_t, std::string>> failed;  // sequence index, problem line
  // The loop has no step of its own: a clean child moves next to the end of its batch, a crashed
  // one to just after the sequence that crashed. With batches of 50, a crash at 120 makes the next
  // batch 121 to 170.
  for (size_t next = 0; next < cfg.sequences;) {
    const size_t end = std::min(cfg.sequences, next + cfg.batch);
    const ChildOutcome out = children.Run("", [&](Channel& ch) { CheckSequences(cfg, ch, next, end); });
    // Added before the outcome is looked at, so what a child reported before crashing still
    // counts.
    seqs.Add(out.tally);
    for (const Problem& p : out.tally.problems)
      if (p.kind == "sequence") failed.emplace_back(std::strtoull(p.text.c_str(), nullptr, 10), p.text);
    if (out.clean) {
      next = end;
      continue;
    }
    // The sequence that was running crashed: go on after it.
    size_t at = next;
    // The 9 is the length of the prefix. A child that died before its first progress line leaves
    // at on next, so the loop still advances by one and cannot repeat forever.
    if (out.lastProgress.rfind("sequence ", 0) == 0) at = std::strtoull(out.lastProgress.c_str() + 9, nullptr, 10);
    // The empty text marks a crash for the loop below, which then has no numbers to parse.
    failed.emplace_back(at, "");
    next = at + 1;
  }
  size_t shown = 0;
  for (const auto& f : failed) {
    const uint64_t seed = MixSeed(cfg.seed, f.first);
    const Sequence s = SequenceOf(cfg, seed);
    // A crash names no action, so the last one is assumed and Shorten starts from the full
    // sequence.
    size_t failedAt = s.actions.size() - 1;
    std::string text = "crash";
    if (!f.second.empty()) {
      std::istringstream in(f.second);
      uint64_t index = 0, sseed = 0;
      in >> index >> sseed >> failedAt;
      // The first getline takes the rest of the number line, the second the first line of the
      // failure. From "17 9 4", newline, "list differs", failedAt becomes 4 and text "list
      // differs".
      std::getline(in, text);
      std::getline(in, text);
      seqs.problems.push_back({"mismatch", text});
    }
    // Shortening can take hundreds of child runs, so only the first three failures get it; later
    // mismatches are still added to the problems above.
    if (shown++ < 3)
      PrintShortened(cfg,
                     "  MISMATCH in random sequence " + std::to_string(f.first) + ": " + text + " at action " +
                         std::to_string(failedAt + 1) + " of " + std::to_string(s.actions.size()),
                     seed, s, failedAt);
  }
  ++seqs.counts["checks"];
  return seqs;
}

}  // namespace bvval
