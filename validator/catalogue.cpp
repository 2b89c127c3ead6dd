/*
 * Holds the table of checks with the way each is run, finds a row by name, and runs one piece of
 * work in a child. Most rows wrap their check in InOneChild; sequences, allocation and
 * host-allocation name run functions directly, and the two allocation ones start a child for each
 * fault they try. Children::Run folds a bad end into the child's tally, so such callers merge
 * tallies without asking how the child ended.
 */
#include "checks.h"

namespace bvval {

const std::vector<CheckInfo>& Checks() {
  // Built on the first call and constant from then on, so pointers to its rows stay valid. A row's
  // tally key must be spelt as the check counts it, as "cycles" is in CheckLoadUnload.
  static const std::vector<CheckInfo> checks = {
      {"library", "the library file: its format, its one export, and what it leaves undefined",
       InOneChild<CheckLibraryImage>},
      {"load-unload", "loaded, used and unloaded again and again, nothing left behind", InOneChild<CheckLoadUnload>,
       "cycles", "times loaded, used and unloaded"},
      {"many", "many tags in several documents at once", InOneChild<CheckManyDocuments>, "many-tags",
       "tags in 5 documents at once"},
      {"steady", "evaluation allocates nothing once the scene is set up", InOneChild<CheckSteadyState>,
       "steady-allocations", "allocation requests in steady-state evaluation"},
      {"records",
       "tag records of many shapes, cut at every length: read or refused, then the tag acts as the model does",
       InOneChild<CheckRecords>},
      {"damaged-scenes", "scene files damaged byte by byte: loaded as damaged or refused, and saved again",
       InOneChild<CheckDamagedScenes>},
      {"refusals", "host operations refused: the plug-in copes and the scene stays sound", InOneChild<CheckRefusals>},
      {"write-limits", "saves that run out of writes or disk: the file on disk stays as it was",
       InOneChild<CheckWriteLimits>},
      {"round-trips", "random states saved and loaded: the same bytes and the same behaviour",
       InOneChild<CheckRoundTrips>},
      {"repeat-keys",
       "random lists and periods played forward, then converted: the keys show that at every frame of the range",
       InOneChild<CheckRepeatKeys>, "repeat-frames", "frames of converted repetitions checked against forward play"},
      {"chase-keys",
       "random chases of linked objects played forward, then converted: each one's keys show that at every frame",
       InOneChild<CheckChaseKeys>, "chase-frames", "frames of converted chasing objects checked against forward play"},
      {"sequences", "random use against the reference model, step by step", RunSequences, nullptr, nullptr, true},
      {"allocation", "every allocation request of the plug-in failing in turn", RunAllocationFaults},
      {"host-allocation", "the host's own allocation requests failing in turn, in a fixed scene",
       RunHostAllocationFaults},
  };
  return checks;
}

ChildOutcome Children::Run(const std::string& where, const std::function<void(Channel&)>& body) const {
  ChildOutcome out = RunInChild(body, cfg_.timeout);
  // The crash is added to whatever the tally already holds. For where "fixed scene, request 7" and
  // no progress, the text is that name, a colon and how the child ended.
  if (!out.clean)
    out.tally.problems.push_back({"crash", (where.empty() ? check_ : where) + ": " + out.how +
                                               (out.lastProgress.empty() ? "" : " in " + out.lastProgress)});
  return out;
}

const CheckInfo* FindCheck(const std::string& name) {
  // By reference: the address of the row itself is handed out.
  for (const CheckInfo& c : Checks())
    if (name == c.name) return &c;
  // An unknown name gives null, so callers must test the result.
  return nullptr;
}

}  // namespace bvval
