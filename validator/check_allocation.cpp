// Allocation faults: the plug-in's requests and the host's own failing.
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

// ---- allocation faults -------------------------------------------------------------------

uint64_t CountRequests(const Config& cfg, const Sequence& s, Channel& ch) {
  bvhost::Host host(cfg.api);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error) || !host.Boot().ok()) {
    ch.Report("crash", "cannot boot the plug-in: " + error);
    // Zero requests leave the caller's fault loop nothing to run; the reported crash still reaches
    // the final tally.
    return 0;
  }
  {
    Runner r(host, Scratch(cfg, "count"));
    if (!r.Run(s)) ReportMismatch(ch, "allocation scenario", r.failure());
  }
  UnloadClean(host, ch, "allocation scenario");
  // Read after the unload, so that requests made while opening, booting and unloading are in the
  // total as well as those of the steps. RunAllocationFaults takes n from 1 to this number.
  return host.memory().requests();
}

void RunWithAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch) {
  const std::string what = std::string(persistent ? "requests from " : "request ") + std::to_string(n) + " failing";
  bvhost::Host host(cfg.api);
  // Armed before the library is opened, so that n counts from the same point as the total from
  // CountRequests. The second argument is -1 to keep failing from request n on, or 1 to fail that
  // request alone.
  host.memory().FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error)) {
    ch.Report("crash", "cannot open the plug-in: " + error);
    return;
  }
  const bool booted = host.Boot().ok();
  // A boot may fail only if a request failed before it. Either way the steps below still run, to
  // show that the plug-in survives being used after a failed boot.
  if (!booted && host.memory().failedRequests() == 0)
    ch.Report("mismatch", what + ": boot failed with no failed request");
  {
    Runner r(host, Scratch(cfg, "alloc"));
    r.Begin(s.fps);
    // True while the plug-in must still match the model in full. If request n falls in step 3,
    // steps 1 and 2 go through Verify, step 3 through CompareDegraded, and the later steps are run
    // but no longer compared. A failure during a boot that still succeeded sends step 1 to
    // CompareDegraded.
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
      // Keeps the action on one line within the report.
      std::replace(line.begin(), line.end(), '\n', ';');
      if (!why.empty()) ch.Report("mismatch", what + ", step " + std::to_string(i + 1) + " (" + line + "): " + why);
    }
  }
  // The Runner works on this host, so its block ends before the unload.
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
  // This counter is shared by all hosts in the process, so the scene's share is a difference of
  // two readings. The first is taken after the boot, which leaves opening and booting out.
  const uint64_t before = bvhost::HostAllocations::requests();
  {
    Runner r(host, Scratch(cfg, "count-host"));
    r.WatchHost(true);
    if (!r.Run(s)) ReportMismatch(ch, "allocation scenario", r.failure());
  }
  // Taken once the Runner is gone but before the unload, so unloading is not counted, unlike in
  // CountRequests.
  const uint64_t requests = bvhost::HostAllocations::requests() - before;
  UnloadClean(host, ch, "allocation scenario");
  return requests;
}

void RunWithHostAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch) {
  const std::string what =
      std::string(persistent ? "host requests from " : "host request ") + std::to_string(n) + " failing";
  bvhost::Host host(cfg.api);
  std::string error;
  // No fault is armed yet, so a failure here is a crash whatever n is.
  if (!host.OpenLibrary(cfg.plugin, &error) || !host.Boot().ok()) {
    ch.Report("crash", "cannot boot the plug-in: " + error);
    return;
  }
  {
    Runner r(host, Scratch(cfg, "alloc-host"));
    r.Begin(s.fps);
    r.WatchHost(true);
    // Armed only after the boot and Begin, so the faults fall on the scene's steps.
    bvhost::HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
    bool exact = true;
    for (size_t i = 0; i < s.actions.size(); ++i) {
      // Read before each step, to tell whether a host request failed during this very step.
      const uint64_t failedBefore = bvhost::HostAllocations::failed();
      r.Step(s.actions[i], false);
      if (!exact) continue;
      std::string why;
      if (bvhost::HostAllocations::failed() == failedBefore) {
        if (!r.Verify()) why = r.failure();
      } else {
        // From the first step with a failed request on, host and model may differ, so later steps
        // only have to run through. Of that step itself only a reload is compared.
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
    // Disarmed while the Runner still exists, so that its teardown and the unload run with the
    // fault off, even a persistent one.
    bvhost::HostAllocations::Disarm();
    r.WatchHost(false);
    // The same scene was counted beforehand and n lies within that count, so a run in which
    // nothing failed did not repeat the counted one.
    if (bvhost::HostAllocations::failed() == 0) ch.Report("mismatch", what + ": no request failed");
    ch.Count("contained", host.containedFailures());
    ch.Count("host-ops-failed", r.hostFailures());
  }
  UnloadClean(host, ch, what);
  ch.Count("faults");
}

// ---- the runs: each scene's requests counted in a child, then each failing in one --------

Tally RunAllocationFaults(const Config& cfg, const Children& children) {
  std::vector<std::pair<std::string, Sequence>> scenes = {{"fixed scene", AllocationScenario()}};
  for (size_t k = 0; k < cfg.faultSequences; ++k) {
    // Each seed follows from the configured seed and k alone, so the same configuration gives the
    // same scenes. The derived seed goes into the scene's name, which identifies it in a report.
    const uint64_t seed = MixSeed(cfg.seed ^ 0xFA17, k);
    scenes.emplace_back("random sequence " + std::to_string(seed), SequenceOf(cfg, seed));
  }
  Tally faults;
  for (const auto& scene : scenes) {
    ChildOutcome counted =
        children.Run(scene.first, [&](Channel& ch) { ch.Count("requests", CountRequests(cfg, scene.second, ch)); });
    const uint64_t requests = counted.tally["requests"];
    // The count only sets the length of the loop and is no result, so it is taken out before the
    // tally is merged.
    counted.tally.counts.erase("requests");
    faults.Add(counted.tally);
    std::printf("  allocation: %s makes %llu requests; each fails once%s\n", scene.first.c_str(),
                static_cast<unsigned long long>(requests), cfg.persistentFaults ? ", and from it on" : "");
    // Requests are numbered from 1. With 300 requests this starts 300 children, or 600 when
    // persistent faults are on, each with a host of its own.
    for (uint64_t n = 1; n <= requests; ++n) {
      for (bool persistent : {false, true}) {
        if (persistent && !cfg.persistentFaults) continue;
        const std::string where = scene.first + ", " + (persistent ? "requests from " : "request ") + std::to_string(n);
        Tally t =
            children.Run(where, [&](Channel& ch) { RunWithAllocationFault(cfg, scene.second, n, persistent, ch); })
                .tally;
        for (Problem& p : t.problems) p.text = scene.first + ": " + p.text;
        faults.Add(t);
      }
    }
  }
  ++faults.counts["checks"];
  return faults;
}

// The host's own memory failing, in the fixed scene: every request, or every
// k-th for a shorter run.
Tally RunHostAllocationFaults(const Config& cfg, const Children& children) {
  Tally faults;
  ChildOutcome counted = children.Run(
      "host allocations", [&](Channel& ch) { ch.Count("requests", CountHostRequests(cfg, AllocationScenario(), ch)); });
  const uint64_t requests = counted.tally["requests"];
  counted.tally.counts.erase("requests");
  faults.Add(counted.tally);
  // With a problem reported, zero means the counting run went wrong, and that problem stands
  // instead of a skip.
  if (requests == 0 && counted.tally.problems.empty()) {
    faults.problems.push_back(
        {"skipped",
         "no host request seen: operator new is another's here (as under valgrind), so the host's own "
         "memory cannot be failed"});
    return faults;
  }
  const uint64_t stride = cfg.hostFaultStride;
  std::printf("  host-allocation: the fixed scene makes %llu host requests; %s fails once%s\n",
              static_cast<unsigned long long>(requests),
              stride == 0   ? "none"
              : stride == 1 ? "each"
                            : ("one in " + std::to_string(stride)).c_str(),
              cfg.persistentFaults ? ", and from it on" : "");
  // A stride of 0 runs nothing, and without the test n would never advance. With 25 requests and a
  // stride of 10, n is 1, 11 and 21.
  for (uint64_t n = 1; stride != 0 && n <= requests; n += stride) {
    for (bool persistent : {false, true}) {
      if (persistent && !cfg.persistentFaults) continue;
      const std::string where =
          std::string("fixed scene, ") + (persistent ? "host requests from " : "host request ") + std::to_string(n);
      Tally t = children
                    .Run(where,
                         [&](Channel& ch) { RunWithHostAllocationFault(cfg, AllocationScenario(), n, persistent, ch); })
                    .tally;
      for (Problem& p : t.problems) p.text = "fixed scene: " + p.text;
      faults.Add(t);
    }
  }
  // Sums over all the children, merged from the counts each one made before its unload.
  std::printf("  %-15s host failures contained by the table's barrier %llu, host operations that ran out %llu\n", "",
              static_cast<unsigned long long>(faults["contained"]),
              static_cast<unsigned long long>(faults["host-ops-failed"]));
  ++faults.counts["checks"];
  return faults;
}

}  // namespace bvval
