// What the timelines mark beside an object's strips: the frames its tags
// list, the frames their periods repeat them at, and those of the tags it
// follows some frames behind, that much later.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace bvtool {

// A tag's listed frames and the period it repeats them with (Repeat Every),
// one that exceeds their span (0: none); `later`: the frames an object
// shows them later than listed (a linked object that lags behind the tag).
// The frames, ascending and each once, are shared by every follower of the
// tag: a long list over many followers is held once.
struct Repeating {
  std::shared_ptr<const std::vector<int32_t>> frames;
  int64_t period = 0;
  int64_t later = 0;
};

// `frames` ascending, each once, to be shared.
std::shared_ptr<const std::vector<int32_t>> SortedFrames(std::vector<int32_t> frames);

// What the picture marks under an object's strips beside the keys of its
// tracks: the frames its tags list, and the objects in their linked lists,
// which follow it (by object node id).
struct Marks {
  // The tags whose Repeat Every holds their list: each listed frame stands
  // again for frame + period, + 2 periods, ... (by object node id).
  std::map<uint64_t, std::vector<Repeating>> repeating;
  std::map<uint64_t, std::vector<int32_t>> listed;  // ascending, each once
  std::map<uint64_t, std::vector<uint64_t>> followers;
  // The tags an object follows some frames behind: their frames, and the
  // frames their period repeats them at, that much later (by the follower's
  // node id; `later` > 0).
  std::map<uint64_t, std::vector<Repeating>> lagging;
};

// The frames from..to at which `r` switches: its listed frames (`again`
// false) or the frames its period repeats them at, `r.later` frames late;
// ascending, each once.
std::vector<int32_t> FramesOf(const Repeating& r, int32_t from, int32_t to, bool again);
// The frames from..to that an object's repeating tags, and the tags it lags
// behind, repeat and that it gets from no listed frame, ascending.
std::vector<int32_t> RepeatedFrames(const Marks& marks, uint64_t objectId, int32_t from, int32_t to);
// The frames from..to that an object gets from listed frames of tags it lags
// behind, ascending.
std::vector<int32_t> LaggingFrames(const Marks& marks, uint64_t objectId, int32_t from, int32_t to);
// Whether an object shows from..to a mark of a tag it lags behind.
bool ShowsLag(const Marks& marks, uint64_t objectId, int32_t from, int32_t to);

}  // namespace bvtool
