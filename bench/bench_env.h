// The run's one host, with the built plug-in loaded and started and the floor
// tag registered beside it, and the scenes the benchmarks stand on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blinkvane_c.h"
#include "boundary/host.h"

namespace bvbench {

// Which tag a benchmark runs: the plug-in's, or the floor (floor_tag.h).
enum class Side { kPlugin, kFloor };
const char* SideName(Side side);
int32_t TagTypeOf(Side side);

// The tag's parameters, as its resource names them.
namespace param {
constexpr int32_t kStartHidden = BLINKVANE_START_HIDDEN;
constexpr int32_t kFrame = BLINKVANE_FRAME;
constexpr int32_t kAddFrame = BLINKVANE_ADD_FRAME;
constexpr int32_t kRemoveFrame = BLINKVANE_REMOVE_FRAME;
constexpr int32_t kFrameList = BLINKVANE_FRAME_LIST;
constexpr int32_t kConvert = BLINKVANE_CONVERT_TO_KEYS;
constexpr int32_t kExact = BLINKVANE_EXACT;
constexpr int32_t kLinked = BLINKVANE_LINKED_OBJECTS;
}  // namespace param

class Env {
 public:
  static bool Boot(const std::string& plugin, std::string* error);
  static bvhost::Host& host();
  // Closes every document and unloads the plug-in; what was left behind.
  static bvhost::LeakReport Shutdown();
};

// n distinct frames, the odd numbers 1, 3, ... 2n - 1, ascending as a tag's
// record holds them.
std::vector<int32_t> OddFrames(int64_t n);
// A tag's scene-file record: start state, count, frames.
std::vector<int32_t> Record(int32_t startHidden, const std::vector<int32_t>& frames);

// A 25 fps document holding one object with one tag of the side's type.
class Scene {
 public:
  explicit Scene(Side side);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The tag reads the record, as a scene load hands it over.
  void Load(int32_t startHidden, const std::vector<int32_t>& frames);
  // For the floor: what the frame step does at [first, last] (no-op for the plug-in).
  void Plan(int32_t first, int32_t last);
  // Plain objects in the tag's linked list.
  void Link(int count);
  // Evaluates the one tag as the document's evaluation does.
  void Evaluate() { tag->CallExecute(*doc, *op); }
  void Evaluate(int32_t frame) {
    doc->SetFrame(frame);
    Evaluate();
  }
  // A button press delivered to the tag alone; no description build after it.
  void Command(int32_t button);

  Side side;
  bvhost::Document* doc = nullptr;
  bvhost::Object* op = nullptr;
  bvhost::Tag* tag = nullptr;
};

// Host calls (all entries, and parameter writes alone) and allocator
// requests that `op` makes.
struct Probe {
  double calls = 0;
  double writes = 0;
  double allocations = 0;
  double seconds = 0;  // the time of the one operation, where it was taken
};
template <class F>
Probe ProbeOf(F&& op, int times = 1) {
  bvhost::Host& h = Env::host();
  const uint64_t calls = h.calls().Total();
  const uint64_t writes = h.calls()[bvhost::Entry::node_set_parameter];
  h.memory().Mark();
  for (int i = 0; i < times; ++i) op();
  Probe p;
  p.calls = static_cast<double>(h.calls().Total() - calls) / times;
  p.writes = static_cast<double>(h.calls()[bvhost::Entry::node_set_parameter] - writes) / times;
  p.allocations = static_cast<double>(h.memory().requestsSinceMark()) / times;
  return p;
}

}  // namespace bvbench
