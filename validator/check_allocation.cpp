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
  // A fresh host for the count, so that its total covers opening, booting, the scenario and
  // unloading. A return of 0 can also mean that the plug-in did not boot.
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
  // The block above has already destroyed the Runner, which works on this host, before the library
  // goes.
  UnloadClean(host, ch, "allocation scenario");
  return host.memory().requests();
}

void RunWithAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch) {
  const std::string what = std::string(persistent ? "requests from " : "request ") + std::to_string(n) + " failing";
  bvhost::Host host(cfg.api);
  // Armed before the library is opened, so n counts from the same point as in CountRequests and a
  // low n can hit the boot itself. The second argument is how many requests fail: one, or -1 for
  // all from n on.
  host.memory().FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
  std::string error;
  if (!host.OpenLibrary(cfg.plugin, &error)) {
    ch.Report("crash", "cannot open the plug-in: " + error);
    return;
  }
  const bool booted = host.Boot().ok();
  // A failed boot is a fair answer to a failed request, and the steps below still run, uncompared.
  if (!booted && host.memory().failedRequests() == 0)
    ch.Report("mismatch", what + ": boot failed with no failed request");
  {
    Runner r(host, Scratch(cfg, "alloc"));
    r.Begin(s.fps);
    bool exact = booted;
    for (size_t i = 0; i < s.actions.size(); ++i) {
      r.Step(s.actions[i], false);
      if (!exact) continue;
      // Cleared first and set again only by a step that verified with no request failed yet. Say
      // request n falls in step 4: steps 1 to 3 are verified in full, step 4 gets the degraded
      // comparison, and from step 5 on the actions run only to show that nothing crashes.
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
      // An action can take more than one script line; the report keeps it on one.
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
  // This counter is shared by all hosts, not kept by this one, so the scenario's share is a
  // difference. It is read again before the unload, which is therefore left out.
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
    // Armed after the boot and Begin, so only the scene's steps can meet the failure.
    bvhost::HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
    bool exact = true;
    for (size_t i = 0; i < s.actions.size(); ++i) {
      const uint64_t failedBefore = bvhost::HostAllocations::failed();
      r.Step(s.actions[i], false);
      if (!exact) continue;
      std::string why;
      // Compares with the count from before this step, so a failure is pinned to the step it
      // happened in. Steps before it must match the model exactly; after it the two may differ for
      // good, so comparing stops.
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
    // Disarmed before the Runner is destroyed and the library unloaded, or a persistent fault
    // would go on failing requests there too.
    bvhost::HostAllocations::Disarm();
    r.WatchHost(false);
    // A run in which nothing failed has tested nothing, so it is reported.
    if (bvhost::HostAllocations::failed() == 0) ch.Report("mismatch", what + ": no request failed");
    ch.Count("contained", host.containedFailures());
    ch.Count("host-ops-failed", r.hostFailures());
  }
  UnloadClean(host, ch, what);
  ch.Count("faults");
}

}  // namespace bvval
