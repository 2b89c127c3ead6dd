#include "checks.h"

namespace bvval {

const std::vector<CheckInfo>& Checks() {
  static const std::vector<CheckInfo> checks = {
      {"library", "the library file: its format, its one export, and what it leaves undefined", CheckLibraryImage},
      {"load-unload", "loaded, used and unloaded again and again, nothing left behind", CheckLoadUnload, "cycles",
       "times loaded, used and unloaded"},
      {"many", "many tags in several documents at once", CheckManyDocuments, "many-tags",
       "tags in 5 documents at once"},
      {"steady", "evaluation allocates nothing once the scene is set up", CheckSteadyState, "steady-allocations",
       "allocation requests in steady-state evaluation"},
      {"records",
       "tag records of many shapes, cut at every length: read or refused, then the tag acts as the model does",
       CheckRecords},
      {"damaged-scenes", "scene files damaged byte by byte: loaded as damaged or refused, and saved again",
       CheckDamagedScenes},
      {"refusals", "host operations refused: the plug-in copes and the scene stays sound", CheckRefusals},
      {"write-limits", "saves that run out of writes or disk: the file on disk stays as it was", CheckWriteLimits},
      {"round-trips", "random states saved and loaded: the same bytes and the same behaviour", CheckRoundTrips},
      {"repeat-keys",
       "random lists and periods played forward, then converted: the keys show that at every frame of the range",
       CheckRepeatKeys, "repeat-frames", "frames of converted repetitions checked against forward play"},
      {"chase-keys",
       "random chases of linked objects played forward, then converted: each one's keys show that at every frame",
       CheckChaseKeys, "chase-frames", "frames of converted chasing objects checked against forward play"},
      {"sequences", "random use against the reference model, step by step", nullptr},
      {"allocation", "every allocation request failing in turn, the plug-in's and the host's own", nullptr},
  };
  return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
  for (const CheckInfo& c : Checks())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace bvval
