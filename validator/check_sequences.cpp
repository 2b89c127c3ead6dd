// Random sequences against the model, and the fuzzers' seeds made from them.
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

// ---- random sequences against the model ------------------------------------------------

void CheckSequences(const Config& cfg, Channel& ch, size_t from, size_t to) {
  // The whole range shares one host, so a sequence runs in whatever state the earlier ones left
  // behind. If booting fails, BootedHost has already reported why.
  auto host = BootedHost(cfg, ch);
  if (!host) return;
  for (size_t i = from; i < to; ++i) {
    ch.Progress("sequence " + std::to_string(i));
    const uint64_t seed = MixSeed(cfg.seed, i);
    const Sequence s = SequenceOf(cfg, seed);
    // Taken before the Runner exists and compared after its block has closed. Counted inside the
    // block, whatever the runner still holds would look like a leak.
    const bvhost::LeakReport before = host->Leaks();
    {
      Runner r(*host, Scratch(cfg, "sequence"));
      size_t at = 0;
      // The first line of the report is the index, the seed and the step reached; the failure text
      // starts after the line break.
      if (!r.Run(s, &at))
        ch.Report("sequence",
                  std::to_string(i) + " " + std::to_string(seed) + " " + std::to_string(at) + "\n" + r.failure());
      ch.Count("steps", r.steps());
      ch.Count("faults", r.faultsToggled());
    }
    const bvhost::LeakReport after = host->Leaks();
    // Only growth counts, because the shared host may already hold something before the sequence
    // starts.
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
  // Unloading waits until the runner is gone. The run's own failure takes precedence, then a leak,
  // then the first misuse, so later findings never hide the earlier cause.
  const bvhost::LeakReport report = host.Unload();
  if (failure.empty() && !report.clean()) failure = "left at unload: " + report.ToString();
  if (failure.empty() && !host.misuses().empty()) failure = "the host saw a misuse: " + host.misuses().front();
  return failure;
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
    // The result is ignored: a seed input is wanted whether or not the run agrees with the model.
    // The document must be storable because it is saved next.
    r.Run(StorableSequenceOf(cfg, MixSeed(cfg.seed ^ 0xC03B, k)));
    SaveScene(*host, dir / "scene" / ("seed-" + std::to_string(k) + ".scene"), *r.document());
    size_t i = 0;
    // Each record becomes its own file of raw 32-bit values in the machine's byte order, so five
    // values make 20 bytes. The index restarts for each k: seed-0-0, seed-0-1, seed-1-0.
    for (const auto& rec : r.RealRecords())
      WriteFile(dir / "read" / ("seed-" + std::to_string(k) + "-" + std::to_string(i++) + ".rec"),
                std::string(reinterpret_cast<const char*>(rec.data()), rec.size() * 4));
  }
  host->Unload();
}

}  // namespace bvval
