// The least work a tag can do: a tag type registered with the host the way a
// plug-in registers one, whose entry points make the host calls that the tag's
// algorithms must make, as many as they make, straight through the host's
// function table, and nothing else. Every benchmark runs its case with the
// plug-in's tag and with this one, in turns, through the same host paths, so
// the difference is what the plug-in spends on its own.
//
// What the plug-in works out for itself (where a frame is in the list, what
// the toggle rule gives) the floor is told beforehand: a frame's outcome
// comes from a table made when the case is set up. Linked objects get the
// tagged object's modes read anew for each of them, as the evaluation's
// algorithm has it (the plug-in reads them once).
#pragma once

#include <cstdint>
#include <vector>

#include "bv_host_api.h"
#include "host.h"

namespace bvbench {

class FloorTag {
 public:
  static constexpr int32_t kId = 1039815;

  // Registers the type and, under its id, the plug-in's own description
  // resource (so a description build loads the same elements).
  static bool Register(bvhost::Host& host, std::string* error);

  // Ascending frames, as the plug-in's tag holds them once sorted. Loaded
  // through the tag's Read like the plug-in's; reachable for the setup.
  struct Data {
    int64_t* frames = nullptr;  // host memory
    int64_t count = 0;
    int64_t capacity = 0;
    int32_t startHidden = 0;
    int32_t lastFrame = 0;
    int32_t resetSelection = 0;

    // What the frame step does at frame planFirst + i: kWrite* | kListed, and
    // with Exact at Every Frame on, kWrite* shifted by kExactShift.
    int32_t planFirst = 0;
    std::vector<uint8_t> plan;

    int32_t exactFrame = 0;
    bool exactSeen = false;
  };
  static constexpr uint8_t kNoWrite = 0;
  static constexpr uint8_t kWriteOn = 1;
  static constexpr uint8_t kWriteOff = 2;
  static constexpr uint8_t kListed = 4;
  static constexpr int kExactShift = 3;

  static Data& Of(const bvhost::Tag& tag) { return *static_cast<Data*>(tag.pluginData()); }
  // Works out the frame step's outcome for the frames [first, last] from the
  // tag's current frames and start state.
  static void Plan(Data& d, int32_t first, int32_t last);
};

}  // namespace bvbench
