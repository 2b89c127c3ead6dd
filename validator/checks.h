// The validator's checks. Each runs inside a child process (see child.h) and
// reports through its channel; the orchestration lives in main.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "child.h"
#include "boundary/host.h"

namespace bvval {

struct Config {
  std::filesystem::path plugin;
  int32_t api = BV_API_VERSION_WINDOWS;
  uint64_t seed = 0;
  size_t sequences = 3000;       // random sequences against the model
  size_t maxLength = 60;         // actions per sequence, at most
  size_t faultSequences = 20;    // random sequences also scanned for allocation faults
  bool persistentFaults = true;  // also fail every request from the n-th on
  uint64_t hostFaultStride = 1;  // fail every host request (1), every k-th (k), or none (0)
  size_t roundTrips = 40;
  size_t repeatRounds = 1000;     // random lists and periods converted (repeat-keys)
  size_t chaseRounds = 300;       // random chases converted (chase-keys)
  size_t damagedScenes = 4;       // random states whose scene files are damaged
  size_t cycles = 30;             // load, use, unload
  size_t batch = 50;              // sequences per child process
  unsigned timeout = 300;         // seconds per child
  std::filesystem::path scratch;  // folder for scene files
};

// The random sequence with that seed.
Sequence SequenceOf(const Config& cfg, uint64_t seed);
// A fixed scene that reaches every kind of allocation the plug-in makes.
Sequence AllocationScenario();

// Opens the library and boots it; null (and a problem reported) on failure.
std::unique_ptr<bvhost::Host> BootedHost(const Config& cfg, Channel& ch, bvhost::Host** keep = nullptr);
// Unloads; reports a leak (host memory or host objects left) or a misuse.
bool UnloadClean(bvhost::Host& host, Channel& ch, const std::string& what);

// Runs sequences [from, to) of the run's seed, one host per child.
void CheckSequences(const Config& cfg, Channel& ch, size_t from, size_t to);
// Runs one sequence in a fresh host; the failure text, or empty when it passed.
std::string RunOne(const Config& cfg, const Sequence& s, size_t* failedAt);

// What a check's run is given besides the settings: child processes, each a
// crash or a hang of its own. A child's tally comes back to the run, which
// hands back its check's whole tally.
class Children {
 public:
  Children(const Config& cfg, std::string check) : cfg_(cfg), check_(std::move(check)) {}
  // Runs body in a child; a crash is a problem named after `where` (the
  // check's name when empty).
  ChildOutcome Run(const std::string& where, const std::function<void(Channel&)>& body) const;

 private:
  const Config& cfg_;
  std::string check_;
};

// The checks, in the order validate runs and lists them: a name for --only and
// --skip, what it shows, and its run. Most run in one child process
// (InOneChild); sequences and allocation in many. A check that cannot run here
// reports a problem of kind "skipped" with the reason, and nothing else.
// `figure` names a count the check reports, which validate prints after it
// with `figureText`; `printsProblems` says that the run shows its own.
struct CheckInfo {
  const char* name;
  const char* description;
  Tally (*run)(const Config& cfg, const Children& children);
  const char* figure = nullptr;
  const char* figureText = nullptr;
  bool printsProblems = false;
};
const std::vector<CheckInfo>& Checks();
const CheckInfo* FindCheck(const std::string& name);

// A check of one child process: its body runs in the child.
template <void (*Body)(const Config&, Channel&)>
Tally InOneChild(const Config& cfg, const Children& children) {
  return children.Run("", [&](Channel& ch) { Body(cfg, ch); }).tally;
}

// The runs of many children.
Tally RunSequences(const Config& cfg, const Children& children);
Tally RunAllocationFaults(const Config& cfg, const Children& children);
Tally RunHostAllocationFaults(const Config& cfg, const Children& children);

void CheckLibraryImage(const Config& cfg, Channel& ch);
void CheckLoadUnload(const Config& cfg, Channel& ch);
void CheckManyDocuments(const Config& cfg, Channel& ch);
void CheckSteadyState(const Config& cfg, Channel& ch);
void CheckRoundTrips(const Config& cfg, Channel& ch);
void CheckRecords(const Config& cfg, Channel& ch);
void CheckDamagedScenes(const Config& cfg, Channel& ch);
void CheckRefusals(const Config& cfg, Channel& ch);
void CheckWriteLimits(const Config& cfg, Channel& ch);
void CheckRepeatKeys(const Config& cfg, Channel& ch);
void CheckChaseKeys(const Config& cfg, Channel& ch);

// Allocation faults: the number of requests the sequence makes, and one run
// with request n failing (and, when `persistent`, every one after it).
uint64_t CountRequests(const Config& cfg, const Sequence& s, Channel& ch);
void RunWithAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch);

// The same for the host's own allocations (operator new, watched around the
// host's operations only): counted, and request n failing (and, when
// `persistent`, every one after it). No crash, no leak, and a reload that
// failed leaves the document as it was.
uint64_t CountHostRequests(const Config& cfg, const Sequence& s, Channel& ch);
void RunWithHostAllocationFault(const Config& cfg, const Sequence& s, uint64_t n, bool persistent, Channel& ch);

// Seed inputs for the fuzzers: scene files and tag records.
void WriteCorpus(const Config& cfg, const std::filesystem::path& dir, size_t count);

}  // namespace bvval
