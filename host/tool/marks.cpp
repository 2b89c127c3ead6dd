/*
 * Computes, on request and for a range of frames, where an object's tags put their marks. FramesOf
 * shifts or repeats one list, Union merges the lists of an object, and the queries by object id
 * build on these two. Nothing is cached, and both ends of a range count. The searches rely on
 * ascending lists, the order SortedFrames produces.
 */
#include "tool/marks.h"

#include <algorithm>

namespace bvtool {

std::shared_ptr<const std::vector<int32_t>> SortedFrames(std::vector<int32_t> frames) {
  std::sort(frames.begin(), frames.end());
  // std::unique drops equal neighbours, so the sort has to come first.
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return std::make_shared<const std::vector<int32_t>>(std::move(frames));
}

namespace {

// C++ division rounds toward zero; this rounds down, as a count of periods before the start needs:
// -19 / 10 gives -2 here, not -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The frames f of `frames` with lo <= f + shift <= hi, shifted, onto `out`.
// In 64 bits: a lag reaches far past the frames a range can hold.
void Shifted(const std::vector<int32_t>& frames, int64_t shift, int64_t lo, int64_t hi, std::vector<int32_t>& out) {
  // Searches for lo - shift in the unshifted list, so no shifted copy is made and frames before
  // the range are skipped.
  auto f =
      std::lower_bound(frames.begin(), frames.end(), lo - shift, [](int32_t frame, int64_t v) { return frame < v; });
  // The cast loses nothing: the sum lies within lo..hi, which callers pass from 32-bit frames.
  for (; f != frames.end() && *f + shift <= hi; ++f) out.push_back(static_cast<int32_t>(*f + shift));
}

}  // namespace

std::vector<int32_t> FramesOf(const Repeating& r, int32_t from, int32_t to, bool again) {
  std::vector<int32_t> out;
  // A period of 0 means no repeats; leaving here also keeps it out of the divisions below.
  if (!r.frames || r.frames->empty() || from > to || (again && r.period <= 0)) return out;
  const std::vector<int32_t>& frames = *r.frames;
  if (!again) {
    Shifted(frames, r.later, from, to, out);
    return out;
  }
  // The repetitions k = 1, 2, ... that reach into from..to; the period
  // exceeds the list's span, so they come one after another.
  const int64_t first = frames.front() + r.later, last = frames.back() + r.later;
  // The negated floor rounds (from - last) / period up. Frames {10, 14} with period 10 over
  // 33..52: kFrom is 2 and kTo is 4, which gives 34, 40, 44, 50.
  const int64_t kFrom = std::max<int64_t>(1, -FloorDiv(last - from, r.period));
  const int64_t kTo = FloorDiv(to - first, r.period);
  for (int64_t k = kFrom; k <= kTo; ++k) Shifted(frames, r.later + k * r.period, from, to, out);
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
  // Each list arrives ascending, but two tags may interleave or share a frame.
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
           // Listed frames are tried first; repeats are worked out if none falls in the range.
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
  const std::vector<int32_t> lagged = LaggingFrames(marks, objectId, from, to);
  const auto listed = marks.listed.find(objectId);
  // With 10 and 30 listed and 10 repeated every 20, the range 0..60 yields 30 and 50; 30 is
  // dropped as listed, so 50 remains.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](int32_t f) {
                             return std::binary_search(lagged.begin(), lagged.end(), f) ||
                                    (listed != marks.listed.end() &&
                                     std::binary_search(listed->second.begin(), listed->second.end(), f));
                           }),
            out.end());
  return out;
}

}  // namespace bvtool
