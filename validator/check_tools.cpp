/*
 * Supplies the checks with scratch files, hand-built actions, booted hosts and seeded sequences.
 * The action builders all go through Make and only fill in the fields their operation needs, so a
 * check can write a scene as a plain list and hand it to a Runner. BootedHost and UnloadClean
 * bracket a check: the first yields a host that is ready or null, the second unloads it and
 * reports what was left. Sequences depend only on the configuration and a seed, which lets a
 * reported seed be run again.
 */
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

fs::path Scratch(const Config& cfg, const std::string& stem) {
  // The process id keeps child processes apart when they share a scratch folder. Within one
  // process the same stem gives the same path, so files needed at the same time must have
  // different stems.
  return cfg.scratch / (stem + "-" + std::to_string(getpid()) + ".scene");
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  // The old content is dropped, and the stream closes on return, so a caller can read or load the
  // path straight afterwards.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Join(const std::vector<int32_t>& r) {
  std::string out = "[";
  // The separator goes before every value but the first: {1, 3} gives "[1 3]" and an empty list
  // "[]".
  for (size_t i = 0; i < r.size(); ++i) out += (i ? " " : "") + std::to_string(r[i]);
  return out + "]";
}

// ---- building actions by hand --------------------------------------------------

Action Make(Op op, const std::string& object, int32_t id, int32_t value) {
  Action a;
  a.op = op;
  a.object = object;
  a.id = id;
  a.value = value;
  return a;
}
Action NewObject(const std::string& name) { return Make(Op::kObject, name); }
Action PutTag(const std::string& name) { return Make(Op::kTag, name); }
Action Set(const std::string& name, int32_t id, int32_t value, int tag) {
  Action a = Make(Op::kSet, name, id, value);
  a.tag = tag;
  return a;
}
Action Press(const std::string& name, int32_t button, int tag) {
  Action a = Make(Op::kPress, name, button);
  a.tag = tag;
  return a;
}
Action Convert(const std::string& name, int answer) {
  Action a = Make(Op::kConvert, name);
  a.answer = answer;
  return a;
}
Action Link(const std::string& name, std::vector<std::string> links) {
  Action a = Make(Op::kLink, name);
  a.links = std::move(links);
  return a;
}
Action At(int32_t frame) { return Make(Op::kFrame, "", 0, frame); }
Action Play(int32_t from, int32_t to) {
  // The first frame travels in value, the field At also uses, and the last one in to.
  Action a = Make(Op::kPlay, "", 0, from);
  a.to = to;
  return a;
}
Action Duplicate(const std::string& from, const std::string& to) {
  Action a = Make(Op::kDuplicate, from);
  a.other = to;
  return a;
}
// The fault's number travels in id and the switch in value, 1 for on and 0 for off.
Action SetFault(Fault f, bool on) { return Make(Op::kFault, "", static_cast<int32_t>(f), on ? 1 : 0); }
void AddFrames(std::vector<Action>& out, const std::string& name, std::initializer_list<int32_t> frames) {
  for (int32_t f : frames) {
    // The field is set before the button is pressed, so each frame takes two actions: {3, 6}
    // appends four.
    out.push_back(Set(name, bvmodel::kFrame, f));
    out.push_back(Press(name, bvmodel::kAddFrame));
  }
}

void ReportMismatch(Channel& ch, const std::string& what, const std::string& failure) {
  ch.Report("mismatch", what + ": " + failure);
}

// ---- hosts ---------------------------------------------------------------------------

std::unique_ptr<bvhost::Host> BootedHost(const Config& cfg, Channel& ch, bvhost::Host** keep) {
  auto host = std::make_unique<bvhost::Host>(cfg.api);
  std::string error;
  if (!host->OpenLibrary(cfg.plugin, &error)) {
    ch.Report("crash", "cannot open the plug-in: " + error);
    return nullptr;
  }
  const bvhost::BootResult boot = host->Boot();
  if (!boot.ok()) {
    ch.Report("mismatch", "boot: system start " + std::to_string(boot.systemStart) + ", resources " +
                              std::to_string(boot.loadResources) + ", start " + std::to_string(boot.start));
    return nullptr;
  }
  // The caller's pointer is only borrowed: it is valid as long as the returned host lives, and it
  // is left untouched when booting fails.
  if (keep) *keep = host.get();
  return host;
}

bool UnloadClean(bvhost::Host& host, Channel& ch, const std::string& what) {
  const bvhost::LeakReport report = host.Unload();
  bool ok = true;
  if (!report.clean()) {
    ch.Report("leak", what + ": left at unload: " + report.ToString());
    ok = false;
  }
  // Read after Unload, so a misuse during unloading counts too. A leak and a misuse can both be
  // reported, but only the first misuse is quoted.
  if (!host.misuses().empty()) {
    ch.Report("mismatch", what + ": the host saw a misuse: " + host.misuses().front());
    ok = false;
  }
  return ok;
}

Sequence SequenceOf(const Config& cfg, uint64_t seed) {
  SeededChooser c(seed);
  // Lengths run from 8 to maxLength: 60 gives 8 + Below(53), so 8 to 60. The floor of 9 keeps the
  // subtraction from wrapping, and a smaller maxLength still gives 8 or 9.
  const size_t length = 8 + c.Below(static_cast<uint32_t>(std::max<size_t>(cfg.maxLength, 9) - 7));
  return RandomSequence(c, length);
}

Sequence StorableSequenceOf(const Config& cfg, uint64_t seed) {
  Sequence s = SequenceOf(cfg, seed);
  // Only the frame rate changes; the actions are those SequenceOf gives for the same seed.
  if (s.fps <= 0) s.fps = 25;
  return s;
}

Sequence AllocationScenario() {
  Sequence s;
  s.fps = 25;
  auto& a = s.actions;
  for (const char* name : {"A", "B", "C", "D"}) a.push_back(NewObject(name));
  a.push_back(PutTag("A"));
  // Seventeen distinct frames, out of order, make the list both grow and need sorting.
  AddFrames(a, "A", {10, 20, 5, 40, 30, 15, 25, 35, 1, 2, 3, 4, 6, 7, 8, 9, 11});
  a.push_back(Link("A", {"B", "C", "D", "B"}));
  a.push_back(Play(0, 12));
  a.push_back(PutTag("B"));
  AddFrames(a, "B", {3, 6});
  // No PutTag names C, so this has to come before the later actions that address a tag on C.
  a.push_back(Duplicate("A", "C"));
  a.push_back(Set("A", bvmodel::kStartHidden, 1));
  a.push_back(At(3));
  // The steps after this work on the loaded document, so allocations made after a load are reached
  // as well.
  a.push_back(Make(Op::kReload));
  a.push_back(Play(0, 8));
  a.push_back(Set("A", bvmodel::kFrameList, 2));
  a.push_back(Press("A", bvmodel::kRemoveFrame));
  a.push_back(Convert("A", 1));
  a.push_back(Link("A", {"C"}));
  a.push_back(Press("C", bvmodel::kAddCurrentFrame));
  // A already links to C, so this closes a ring between the two.
  a.push_back(Link("C", {"A", "B", "D"}));
  a.push_back(At(30));
  a.push_back(Make(Op::kReload));
  a.push_back(At(31));
  a.push_back(Make(Op::kInspect));
  return s;
}

}  // namespace bvval
