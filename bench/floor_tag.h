// The strict floor: the least any tag could do for each case. A tag type
// registered with the host the way a plug-in registers one, whose entry
// points make the fewest host calls with which any plug-in could produce the
// same observable result (the same parameter writes, labels, keys, records,
// console lines and questions), each straight through the host's function
// table, and nothing else. Every benchmark runs its case with the plug-in's
// tag and with this one, in turns, through the same host paths, so the
// difference is what the plug-in spends beyond the least.
//
// What the floor may keep between calls is what any plug-in may keep: its own
// memory and the links it made. A host handle lives for the call it came from
// (the header promises no more), and a host string is made around the call
// that takes it and freed right after; so the floor asks for the tag's
// container, its linked list and its texts anew in every call, as the
// plug-in must.
//
// It is told beforehand only what every plug-in must work out and none could
// work out for less than being told: where a frame stands in the list, and
// that the linked list is unchanged. Case by case:
//
// - Evaluation (unlisted frame, listed frame, jumps): the container, the
//   start state, the time, the frame rate and the linked list, 5 calls; the
//   frame number worked out from the time (two floors and a division, which
//   no plug-in can skip: the time is all the host gives). Where the frame
//   stands in the list (listed, and with which mode; before the first; or
//   neither) it is told: a table by frame made when the case is set up
//   (Plan), one read instead of any search. A listed frame writes its mode
//   at every evaluation (2 calls), as the tag's rule has it.
// - Linked objects: the entry count once, per entry one resolution, one look
//   through a link and two writes, and the tagged object's two modes read
//   once per evaluation (they cannot change between writes to other
//   objects): 4 calls an object and 3 once. The link is what the header
//   requires: a handle may come back for an object made after its own was
//   deleted, and only a link tells the two apart, so a plug-in that resets
//   objects which left its list must keep a link per object and look
//   through it at every evaluation. The floor keeps one per entry, made at
//   its first evaluation. That the list is the one of the last evaluation,
//   so nobody has left it, it is told: it resets and rebuilds nothing. The
//   delay is read once an evaluation; above 0, each entry is written the
//   mode playing forward leaves its place's delays behind, which it is told
//   as it is told the exact step's (one read of the plan), and the tagged
//   object's modes are not read: 4 calls an object and 2 once.
// - Description build: the description loaded for the tag's type, the single
//   id asked, the element's cycle container; the two fixed texts made once
//   a build; per entry the number's text, the fixed text inserted before it,
//   the store and the free, 4 calls. The number's text is the host's own
//   (str_from_int64): the labels are defined as the host writes the number.
// - Record write and read: 2 + n hyper-file calls. The read reserves storage
//   for the count as a careful plug-in may, up to the same fixed cap (a
//   count the file does not back must not reserve more than a bounded
//   amount), and grows by doubling past it. It compares each frame with the
//   one before: a record comes from a file, which may hold its frames in
//   any order, and a list that is searched must be known to be in order, so
//   any correct plug-in looks at each frame's order once (out of order, the
//   floor sorts them once).
// - Scene save and load: the record work inside the host's own file work; a
//   load also makes and initialises the tag (the container and two values).
// - Add command: the container, the typed frame, the change notice, 3 calls.
//   The duplicate check every plug-in must make it does the cheapest known
//   way: a frame past the last one needs one comparison; any other a binary
//   search of the sorted list, each halving step a conditional move.
// - Conversion: the document, the question (its text made and freed), the
//   object and the frame rate once; per parameter the old track found,
//   removed and freed, a new one made and inserted, its curve; per key the
//   key and its value.
#pragma once

#include <cstdint>
#include <vector>

#include "bv_host_api.h"
#include "boundary/host.h"

namespace bvbench {

class FloorTag {
 public:
  static constexpr int32_t kId = 1039815;
  // The most frames a record's count reserves storage for before they are
  // read; the plug-in's own cap.
  static constexpr int64_t kReadReserveLimit = 65536;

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

    // One host link per entry of the linked list (see above).
    std::vector<BvLink> links;
  };
  static constexpr uint8_t kNoWrite = 0;
  static constexpr uint8_t kWriteOn = 1;
  static constexpr uint8_t kWriteOff = 2;
  static constexpr uint8_t kListed = 4;
  static constexpr int kExactShift = 3;

  static Data& Of(const bvhost::Tag& tag) { return *static_cast<Data*>(tag.pluginData()); }
  // Works out the frame step's outcome for the frames [first, last] from the
  // tag's current (ascending) frames and start state.
  static void Plan(Data& d, int32_t first, int32_t last);
};

}  // namespace bvbench
