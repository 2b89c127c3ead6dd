#include "tool/marks.h"

#include <algorithm>

namespace bvtool {

std::vector<int32_t> FramesOf(const Repeating& r, int32_t from, int32_t to, bool again) {
  std::vector<int32_t> out;
  if (r.frames.empty() || from > to || (again && r.period <= 0)) return out;
  // In 64 bits: a lag reaches far past the frames a range can hold.
  std::vector<int64_t> frames;
  for (int32_t f : r.frames) frames.push_back(f + r.later);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (!again) {
    for (int64_t f : frames)
      if (f >= from && f <= to) out.push_back(static_cast<int32_t>(f));
    return out;
  }
  // From the first repetition that reaches `from` to the last that starts by `to`.
  const int64_t behind = static_cast<int64_t>(from) - frames.back();
  for (int64_t k = std::max<int64_t>(1, behind > 0 ? (behind + r.period - 1) / r.period : 1);
       frames.front() + k * r.period <= to; ++k)
    for (int64_t f : frames) {
      const int64_t at = f + k * r.period;
      if (at > to) break;
      if (at >= from) out.push_back(static_cast<int32_t>(at));
    }
  return out;
}

namespace {

using Groups = std::map<uint64_t, std::vector<Repeating>>;

// Every group's frames of an object, ascending, each once.
std::vector<int32_t> Union(const Groups& groups, uint64_t objectId, int32_t from, int32_t to, bool again) {
  std::vector<int32_t> out;
  const auto found = groups.find(objectId);
  if (found == groups.end()) return out;
  for (const Repeating& r : found->second) {
    const std::vector<int32_t> some = FramesOf(r, from, to, again);
    out.insert(out.end(), some.begin(), some.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<int32_t> LaggingFrames(const Marks& marks, uint64_t objectId, int32_t from, int32_t to) {
  return Union(marks.lagging, objectId, from, to, false);
}

bool ShowsLag(const Marks& marks, uint64_t objectId, int32_t from, int32_t to) {
  const auto groups = marks.lagging.find(objectId);
  return groups != marks.lagging.end() &&
         std::any_of(groups->second.begin(), groups->second.end(), [&](const Repeating& r) {
           return !FramesOf(r, from, to, false).empty() || !FramesOf(r, from, to, true).empty();
         });
}

std::vector<int32_t> RepeatedFrames(const Marks& marks, uint64_t objectId, int32_t from, int32_t to) {
  std::vector<int32_t> out = Union(marks.repeating, objectId, from, to, true);
  const std::vector<int32_t> lagging = Union(marks.lagging, objectId, from, to, true);
  out.insert(out.end(), lagging.begin(), lagging.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // A frame the object gets from a listed one is a listed one.
  std::vector<int32_t> typed = LaggingFrames(marks, objectId, from, to);
  const auto listed = marks.listed.find(objectId);
  if (listed != marks.listed.end()) typed.insert(typed.end(), listed->second.begin(), listed->second.end());
  std::sort(typed.begin(), typed.end());
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](int32_t f) { return std::binary_search(typed.begin(), typed.end(), f); }),
            out.end());
  return out;
}

}  // namespace bvtool
