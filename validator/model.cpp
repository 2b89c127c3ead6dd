/*
 * Works out in plain data what a tag that switches its object on and off at listed frames leaves
 * behind: modes, key tracks, console lines, questions and scene records. Documents, objects and
 * tags sit in maps and refer to one another by id, with 0 for none. Evaluate runs Execute over a
 * document's tags, which settles start state and period, writes the object's mode and then serves
 * the linked objects; Press handles the buttons. Frame lists are sorted late, so code that needs
 * order calls SortIfNeeded first. Both Press and Evaluate end in Rebuild, which renews the
 * descriptions of dirty tags. The faults switches make chosen steps refuse.
 */
#include "model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "blinkvane_texts.h"

namespace bvmodel {

// Turns a time of num/den seconds into a frame; 7/30 at 30 fps gives floor(210)/30 = 7. A den
// between 0 and 1 floors to 0, so the quotient is infinite and ends at an int32 limit, or is NaN
// for 0/0 and gives frame 0.
int32_t FrameOf(double num, double den, int32_t fps) {
  const double q = std::floor(static_cast<double>(fps) * num) / std::floor(den);
  if (std::isnan(q)) return 0;
  // The limits are tested before the cast because converting a double outside the int32 range is
  // undefined.
  if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (q <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(q));
}

// ---- documents and objects -------------------------------------------------

int Model::NewDocument(int32_t fps) {
  const int id = NextId();
  Document& d = docs[id];
  d.id = id;
  d.fps = fps;
  return id;
}

void Model::CloseDocument(int doc) {
  // A copy, because DeleteObject erases from the document's own list while this loop runs.
  const std::vector<int> ops = docs.at(doc).objects;
  for (int op : ops) DeleteObject(op);
  docs.erase(doc);
}

int Model::AddObject(int doc, const std::string& name) {
  const int id = NextId();
  Object& o = objects[id];
  o.id = id;
  o.doc = doc;
  o.name = name;
  docs.at(doc).objects.push_back(id);
  return id;
}

// Links in other tags that name this object are left alone; Resolve turns them into 0 from now on.
void Model::DeleteObject(int object) {
  Object& o = objects.at(object);
  for (int t : o.tags) tags.erase(t);
  std::vector<int>& list = docs.at(o.doc).objects;
  list.erase(std::find(list.begin(), list.end(), object));
  objects.erase(object);
}

int Model::FindTag(int object, int index) const {
  const Object& o = objects.at(object);
  // The index counts from 1, so 1 is o.tags[0]; 0, negative or too large gives 0 for no tag.
  return index >= 1 && static_cast<size_t>(index) <= o.tags.size() ? o.tags[static_cast<size_t>(index - 1)] : 0;
}

// Of objects with the same name, the first in document order is found; 0 means none.
int Model::FindObject(int doc, const std::string& name) const {
  for (int id : docs.at(doc).objects)
    if (objects.at(id).name == name) return id;
  return 0;
}

// A link counts only while its object lives in the same document. Alive is asked first because
// at() throws for an id that is not in the map.
int Model::Resolve(int entry, int doc) const { return Alive(entry) && objects.at(entry).doc == doc ? entry : 0; }

int Model::DocOfTag(const Tag& t) const { return objects.at(t.object).doc; }

// Mode writes during evaluation pass through here, so a refused write leaves the old value
// standing while the tag's own state still moves on.
void Model::WriteParam(int object, int32_t param, int32_t value) {
  if (faults.refuseParameterWrites) return;
  Object& o = objects.at(object);
  (param == kEditor ? o.editor : o.render) = value;
}

void Model::WriteMode(int object, int32_t mode) {
  WriteParam(object, kEditor, mode);
  WriteParam(object, kRender, mode);
}

// ---- tags --------------------------------------------------------------------

int Model::CreateTag(int object) {
  const int id = NextId();
  Tag& t = tags[id];
  t.id = id;
  t.object = object;
  // Init: the typed frame and the start state.
  t.params[kFrame] = 0;
  t.params[kStartHidden] = 0;
  objects.at(object).tags.push_back(id);
  // The order list holds tags and kept records together in their sequence; a slot with a tag id is
  // a live tag, a slot with 0 a kept record.
  objects.at(object).order.push_back({id, 0, ""});
  return id;
}

// The record goes into the order only and not into the object's tags, so FindTag does not count it
// and evaluation passes it by.
void Model::Keep(int object, int32_t type, const std::string& record) {
  objects.at(object).order.push_back({0, type, record});
}

void Model::DeleteTag(int tag) {
  Object& o = objects.at(tags.at(tag).object);
  o.tags.erase(std::find(o.tags.begin(), o.tags.end(), tag));
  o.order.erase(std::find_if(o.order.begin(), o.order.end(), [&](const Object::Slot& s) { return s.tag == tag; }));
  tags.erase(tag);
}

// The remembered links, the period in effect and the exact-frame state are not copied, so the
// duplicate works them out in its own evaluations.
int Model::DuplicateTag(int source, int destObject) {
  const int id = CreateTag(destObject);
  Tag& d = tags.at(id);
  const Tag& s = tags.at(source);
  // The host copies the container; the tag copies its list and start state.
  d.params = s.params;
  d.hasLinks = s.hasLinks;
  d.links = s.links;
  d.frames = s.frames;
  d.sorted = s.sorted;
  d.startHidden = s.startHidden;
  return id;
}

// Only stores the value; the next Execute or Press compares it with the tag's state and acts on
// it.
void Model::SetParam(int tag, int32_t id, int32_t value) { tags.at(tag).params[id] = value; }

// Leaves remembered untouched: the next Execute compares it with the new list to find the objects
// that left.
void Model::SetLinks(int tag, const std::vector<int>& list) {
  Tag& t = tags.at(tag);
  t.hasLinks = true;
  t.links = list;
}

// hasLinks stays true with an empty list, so Execute still reaches the link step and sets the
// objects that left back to the default.
void Model::ClearLinks(int tag) { SetLinks(tag, {}); }

void Model::MarkDirty(Tag& t) {
  ++t.dirtyCalls;
  t.dirty = true;
}

void Model::SortIfNeeded(Tag& t) {
  if (!t.sorted) {
    std::sort(t.frames.begin(), t.frames.end());
    t.sorted = true;
  }
}

// Sorts a copy, so looking at the list does not change the tag's sorted state, on which the key
// counts depend.
std::vector<int64_t> Model::SortedFrames(int tag) const {
  std::vector<int64_t> f = tags.at(tag).frames;
  std::sort(f.begin(), f.end());
  return f;
}

// Sorts the tag's list as a side effect unless it is empty. Of equal frames the first index is
// returned, and -1 when the frame is not listed.
int64_t Model::Find(Tag& t, int64_t frame) {
  if (t.frames.empty()) return -1;
  SortIfNeeded(t);
  for (size_t i = 0; i < t.frames.size(); ++i)
    if (t.frames[i] == frame) return static_cast<int64_t>(i);
  return -1;
}

void Model::BuildDescription(Tag& t) {
  t.hasDescription = true;
  t.entries.clear();
  // A failed load returns before the selection is reset, so resetSelection stays pending for the
  // next build that succeeds.
  if (faults.failDescriptionLoad) {
    t.descriptionResult = 0;
    t.descriptionFlags = 0;
    return;
  }
  if (t.frames.empty()) {
    t.entries[0] = BLINKVANE_TEXT_NO_FRAMES;
  } else {
    SortIfNeeded(t);
    for (size_t i = 0; i < t.frames.size(); ++i) {
      // The parity rule used throughout: the position, plus one when the start is visible, is odd
      // for off. Starting visible, position 0 gives 1, off, and position 1 gives 2, on; starting
      // hidden swaps them.
      const bool off = (i + (t.startHidden == 0 ? 1 : 0)) % 2 == 1;
      t.entries[static_cast<int32_t>(i)] =
          std::string(off ? BLINKVANE_TEXT_FRAME_OFF : BLINKVANE_TEXT_FRAME_ON) + std::to_string(t.frames[i]);
    }
  }
  if (t.resetSelection == 1) {
    t.params[kFrameList] = 0;
    t.resetSelection = 0;
  }
  t.descriptionResult = 1;
  t.descriptionFlags = 2;
}

// Covers the dirty tags of every document. However often a tag was marked since the last call, it
// is built once.
void Model::Rebuild() {
  for (auto& entry : tags) {
    Tag& t = entry.second;
    if (!t.dirty) continue;
    t.dirty = false;
    BuildDescription(t);
  }
}

// ---- commands ------------------------------------------------------------------

void Model::AddFrame(Tag& t, int32_t frame) {
  // Find has sorted a non-empty list by now; a new frame goes to the end, so sorted has to be
  // cleared. The tag is marked dirty even when the frame was refused as already listed.
  if (Find(t, frame) >= 0) {
    console.push_back(BLINKVANE_TEXT_ALREADY_LISTED + std::to_string(frame));
  } else {
    t.frames.push_back(frame);
    t.sorted = false;
    FramesChanged(t);
  }
  MarkDirty(t);
}

void Model::Press(int tag, int32_t button) {
  Tag& t = tags.at(tag);
  auto param = [&](int32_t id) { return t.params.count(id) ? t.params.at(id) : 0; };
  if (button == kConvert) {
    if (!KeysFitUnasked(t)) return;
    // Chasing keys beyond the limit are refused before the question.
    if (!ChaseKeysFitUnasked(t)) return;
    questions.push_back(BLINKVANE_TEXT_CONFIRM);
    bool yes = false;
    // With no answer queued the question counts as declined, and unanswered records that it came
    // unexpectedly.
    if (answers.empty()) {
      ++unanswered;
    } else {
      yes = answers.front();
      answers.pop_front();
    }
    if (yes) {
      // Read before the conversion, because ChaseDelay gives 0 once the frames are cleared.
      const bool chase = ChaseDelay(t) != 0;
      if (ConvertToKeys(t)) {
        t.frames.clear();
        t.sorted = false;
        FramesChanged(t);
        // The keys hold the repetitions: the period goes back to off.
        if (t.params.count(kRepeat) && t.params.at(kRepeat) != 0) t.params[kRepeat] = 0;
        if (t.params.count(kDelay) && t.params.at(kDelay) != 0) t.params[kDelay] = 0;
        // The chasing objects have keys of their own: the tag lets them go.
        if (chase) {
          // Clearing remembered as well keeps the next Execute from treating these objects as
          // having left and writing the default mode to them.
          t.links.clear();
          t.remembered.clear();
        }
      }
      MarkDirty(t);
    }
  } else if (button == kAddFrame) {
    AddFrame(t, param(kFrame));
  } else if (button == kAddCurrentFrame) {
    AddFrame(t, CurrentFrame(DocOfTag(t)));
  } else if (button == kRemoveFrame) {
    if (!t.frames.empty()) {
      const int32_t p = param(kFrameList);
      // A selection outside the list removes nothing, yet the tag is still marked dirty and the
      // selection reset. Erasing keeps the order, so sorted stays as it is.
      if (p >= 0 && static_cast<size_t>(p) < t.frames.size()) {
        t.frames.erase(t.frames.begin() + p);
        FramesChanged(t);
      }
      MarkDirty(t);
      t.resetSelection = 1;
    }
  }
  Rebuild();
}

// One track's keys: the start key, one per frame (per distinct frame of a
// list in order) and the repetitions through the last frame; counted no
// further than past the limit.
int64_t Model::TrackKeys(const Tag& t, int32_t period, int32_t through, bool distinct) const {
  // Frames 10 and 20 with period 30 through frame 100 take 1 start key, 1 + 90/30 = 4 for frame 10
  // and 1 + 80/30 = 3 for frame 20, 8 in all. distinct compares neighbours only, so it needs a
  // sorted list.
  int64_t keys = 1;
  for (size_t p = 0; p < t.frames.size() && keys <= kRepeatKeyLimit; ++p) {
    if (distinct && p > 0 && t.frames[p] == t.frames[p - 1]) continue;
    keys += 1 + (period != 0 && t.frames[p] + period <= through ? (through - t.frames[p]) / period : 0);
  }
  return keys;
}

// The convert button counts the keys before its question: past the limit it
// refuses unasked. A list not in order is counted as it stands and put in
// order only when that count passes the limit.
int32_t Model::UnaskedPeriod(const Tag& t) const {
  if (t.frames.empty()) return 0;
  const int32_t asked = t.params.count(kRepeat) ? t.params.at(kRepeat) : 0;
  const auto extent = std::minmax_element(t.frames.begin(), t.frames.end());
  // The same test as in ApplyRepeat, but without its console line or any change to the tag. The
  // list may be unsorted here, hence the smallest and largest frame instead of front and back.
  return asked > 0 && asked > int64_t{*extent.second} - *extent.first ? asked : 0;
}

bool Model::KeysFitUnasked(Tag& t) {
  Object& o = objects.at(t.object);
  // Both cases let the question be asked: converting an empty list removes the tracks, and
  // ConvertToKeys itself refuses a frame rate of 0 or less.
  if (t.frames.empty() || docs.at(o.doc).fps <= 0) return true;
  const int32_t period = UnaskedPeriod(t);
  const int32_t through = period != 0 ? docs.at(o.doc).lastFrame : 0;
  // Unsorted, equal frames are all counted, so the figure can only be too high: 5, 9, 5 counts 4
  // keys and, once sorted, 3. A count within the limit therefore needs no sorting.
  int64_t keys = TrackKeys(t, period, through, t.sorted);
  if (keys > kRepeatKeyLimit && !t.sorted) {
    SortIfNeeded(t);
    keys = TrackKeys(t, period, through, true);
  }
  if (keys <= kRepeatKeyLimit) return true;
  if (period != 0)
    console.push_back("Not converted: repeating every " +
                      (period == 1 ? std::string("frame") : std::to_string(period) + " frames") + " through frame " +
                      std::to_string(through) + " takes more than " + std::to_string(kRepeatKeyLimit) +
                      " keys a track");
  else
    console.push_back("Not converted: " + std::to_string(t.frames.size()) + " listed frames take more than " +
                      std::to_string(kRepeatKeyLimit) + " keys a track");
  return false;
}

// False means that the limits, the frame rate or a refused host operation stopped the conversion;
// Press then keeps the frames, period, delay and links.
bool Model::ConvertToKeys(Tag& t) {
  Object& o = objects.at(t.object);
  const int32_t fps = docs.at(o.doc).fps;
  if (!t.frames.empty() && fps <= 0) return false;
  // A repeating list is keyed through the document's last frame, one key per
  // switch point of the list with every repetition typed in.
  const int32_t through = docs.at(o.doc).lastFrame;
  if (!t.frames.empty()) {
    const int32_t period = t.params.count(kRepeat) ? t.params.at(kRepeat) : 0;
    // The period may have been changed with no evaluation since, so it is settled here before
    // t.repeat is used.
    if (period != t.repeatAsked) ApplyRepeat(t, period);
  }
  if (t.repeat != 0) {
    SortIfNeeded(t);
    int64_t keys = 1;
    for (size_t p = 0; p < t.frames.size() && keys <= kRepeatKeyLimit; ++p) {
      if (p > 0 && t.frames[p] == t.frames[p - 1]) continue;
      keys += 1 + (t.frames[p] + t.repeat <= through ? (through - t.frames[p]) / t.repeat : 0);
    }
    if (keys > kRepeatKeyLimit) {
      console.push_back("Not converted: repeating every " +
                        (t.repeat == 1 ? std::string("frame") : std::to_string(t.repeat) + " frames") +
                        " through frame " + std::to_string(through) + " takes more than " +
                        std::to_string(kRepeatKeyLimit) + " keys a track");
      return false;
    }
  }
  const int32_t delay = ChaseDelay(t);
  if (delay != 0) {
    SortIfNeeded(t);
    if (ChaseKeys(t, static_cast<int32_t>(t.repeat), true) > kChaseKeyLimit) return false;
  }
  bool ok = true;
  for (int32_t parameter : {kEditor, kRender}) {
    auto old = std::find_if(o.tracks.begin(), o.tracks.end(), [&](const Track& k) { return k.parameter == parameter; });
    // Converting an empty list removes the object's tracks for both parameters and still counts as
    // success.
    if (t.frames.empty()) {
      if (old != o.tracks.end()) o.tracks.erase(old);
      continue;
    }
    // The object keeps the track it had when a new one cannot be made in full.
    if (faults.refuseTrackAlloc || faults.refuseCurve) {
      ok = false;
      continue;
    }
    SortIfNeeded(t);  // the start key's time needs the earliest frame
    if (faults.refuseKeys) {
      ok = false;
      continue;
    }
    Track track;
    track.parameter = parameter;
    const int32_t first = static_cast<int32_t>(t.frames.front());
    const int32_t startValue = t.startHidden != 0 ? 1 : 0;
    // The start key holds the start mode ahead of the first switch: at time 0 when that lies after
    // frame 0, otherwise one frame earlier, so a first frame of 0 puts it at frame -1.
    if (first > 0)
      track.keys.push_back({0.0, 1.0, startValue});
    else
      track.keys.push_back({static_cast<double>(first) - 1.0, static_cast<double>(fps), startValue});
    const size_t n = t.frames.size();
    // Without a period this runs once, and listed frames past the last frame still get their keys;
    // only repetitions are cut off there.
    for (int64_t k = 0; k == 0 || (t.repeat != 0 && t.frames.front() + k * t.repeat <= through); ++k) {
      for (size_t p = 0; p < n; ++p) {
        // One key per frame: of equal frames, the first one's mode.
        if (p > 0 && t.frames[p] == t.frames[p - 1]) continue;
        const int64_t at = t.frames[p] + k * t.repeat;
        if (k > 0 && at > through) break;
        // Its position in the list with every repetition typed in.
        const int64_t position = k * static_cast<int64_t>(n) + static_cast<int64_t>(p);
        const bool off = (position + (t.startHidden == 0 ? 1 : 0)) % 2 == 1;
        track.keys.push_back({static_cast<double>(static_cast<int32_t>(at)), static_cast<double>(fps), off ? 1 : 0});
      }
    }
    if (old != o.tracks.end()) o.tracks.erase(old);
    // Searched anew because the erase above invalidates iterators. Tracks stay ordered by
    // parameter.
    const auto at =
        std::find_if(o.tracks.begin(), o.tracks.end(), [&](const Track& k) { return k.parameter > parameter; });
    o.tracks.insert(at, track);
  }
  // Each linked object that chases: its own tracks, the keys moved by its
  // place times the delay; made with the tagged object's, all or none.
  if (ok && delay != 0) {
    for (size_t i = 0; i < t.links.size(); ++i) {
      const int target = Resolve(t.links[i], o.doc);
      // A skipped entry still uses up its place, since the shift comes from i; the objects after
      // it keep their delay.
      if (target == 0 || target == t.object) continue;
      Object& follower = objects.at(target);
      for (int32_t parameter : {kEditor, kRender}) {
        const Track track = ChaseTrack(t, parameter, static_cast<int64_t>(i + 1) * delay);
        auto old = std::find_if(follower.tracks.begin(), follower.tracks.end(),
                                [&](const Track& k) { return k.parameter == parameter; });
        if (old != follower.tracks.end()) follower.tracks.erase(old);
        const auto at = std::find_if(follower.tracks.begin(), follower.tracks.end(),
                                     [&](const Track& k) { return k.parameter > parameter; });
        follower.tracks.insert(at, track);
      }
    }
  }
  return ok;
}

// Returns 0 whenever chasing is not in effect: no positive delay, no frames or no links. Callers
// use the result as the test as well as the distance.
int32_t Model::ChaseDelay(const Tag& t) const {
  const int32_t delay = t.params.count(kDelay) ? t.params.at(kDelay) : 0;
  return delay > 0 && !t.frames.empty() && t.hasLinks && !t.links.empty() ? delay : 0;
}

// Needs a sorted list that is not empty. Frames 10 and 20, period 30, starting visible: frame 45
// is one period on, so at becomes 15 and before 2; frame 10 then gives 2 + 0 + 1, odd, so off, as
// set at frame 40.
int32_t Model::ForwardMode(const Tag& t, int64_t at) const {
  const int32_t start = t.startHidden != 0 ? kOff : kOn;
  if (at < t.frames.front()) return start;
  // With a period, the repetitions before the frame's own period toggle
  // once per listed frame each.
  int64_t before = 0;
  if (t.repeat != 0 && at > t.frames.front()) {
    const int64_t periods = (at - t.frames.front()) / t.repeat;
    at -= periods * t.repeat;
    before = periods * static_cast<int64_t>(t.frames.size());
  }
  int32_t mode = start;
  for (size_t i = 0; i < t.frames.size() && t.frames[i] <= at; ++i)
    if (i == 0 || t.frames[i] != t.frames[i - 1])
      mode = (before + static_cast<int64_t>(i) + (t.startHidden == 0 ? 1 : 0)) % 2 == 1 ? kOff : kOn;
  return mode;
}

int64_t Model::ChaseKeys(const Tag& t, int32_t period, bool sorted) const {
  const int doc = DocOfTag(t);
  const int64_t through = docs.at(doc).lastFrame;
  const int64_t delay = ChaseDelay(t);
  int64_t keys = 0;
  for (size_t i = 0; i < t.links.size() && keys <= kChaseKeyLimit; ++i) {
    if (Resolve(t.links[i], doc) == 0) continue;
    // The end is moved back instead of the frames forward: through 100 with delay 5, the second
    // entry counts switch points up to frame 90.
    const int64_t until = through - static_cast<int64_t>(i + 1) * delay;
    ++keys;
    for (size_t p = 0; p < t.frames.size() && keys <= kChaseKeyLimit; ++p) {
      if (t.frames[p] > until) {
        // Past the end a sorted list holds nothing more to count, while an unsorted one may still
        // have earlier frames further on.
        if (sorted) break;
        continue;
      }
      if (sorted && p > 0 && t.frames[p] == t.frames[p - 1]) continue;
      keys += 1 + (period != 0 ? (until - t.frames[p]) / period : 0);
    }
  }
  return keys;
}

bool Model::ChaseKeysFitUnasked(Tag& t) {
  if (docs.at(DocOfTag(t)).fps <= 0 || ChaseDelay(t) == 0) return true;
  const int32_t period = UnaskedPeriod(t);
  int64_t keys = ChaseKeys(t, period, t.sorted);
  if (keys > kChaseKeyLimit && !t.sorted) {
    SortIfNeeded(t);
    keys = ChaseKeys(t, period, true);
  }
  if (keys <= kChaseKeyLimit) return true;
  console.push_back("Not converted: the linked objects chasing " + std::to_string(ChaseDelay(t)) +
                    " frames apart through frame " + std::to_string(docs.at(DocOfTag(t)).lastFrame) +
                    " take more than " + std::to_string(kChaseKeyLimit) + " keys in all");
  return false;
}

// Expects a sorted list that is not empty. If the shift moves every switch point past the last
// frame, the track holds the start key alone.
Track Model::ChaseTrack(const Tag& t, int32_t parameter, int64_t shift) const {
  const int32_t fps = docs.at(objects.at(t.object).doc).fps;
  const int64_t through = docs.at(objects.at(t.object).doc).lastFrame;
  Track track;
  track.parameter = parameter;
  const int64_t first = t.frames.front() + shift;
  const int32_t startValue = t.startHidden != 0 ? 1 : 0;
  if (first > 0)
    track.keys.push_back({0.0, 1.0, startValue});
  else
    track.keys.push_back({static_cast<double>(first) - 1.0, static_cast<double>(fps), startValue});
  // A switch point moved past the last frame has no key.
  const size_t n = t.frames.size();
  for (int64_t k = 0; t.frames.front() + k * t.repeat + shift <= through; ++k) {
    for (size_t p = 0; p < n; ++p) {
      if (p > 0 && t.frames[p] == t.frames[p - 1]) continue;
      const int64_t at = t.frames[p] + k * t.repeat + shift;
      if (at > through) break;
      const int64_t position = k * static_cast<int64_t>(n) + static_cast<int64_t>(p);
      const bool off = (position + (t.startHidden == 0 ? 1 : 0)) % 2 == 1;
      track.keys.push_back({static_cast<double>(at), static_cast<double>(fps), off ? 1 : 0});
    }
    // Without a period the loop condition never changes, so this break is what ends the loop.
    if (t.repeat == 0) break;
  }
  return track;
}

// ---- evaluation ------------------------------------------------------------------

void Model::SetFrame(int doc, int32_t frame) {
  Document& d = docs.at(doc);
  // Stored as frame/fps, so with a positive frame rate CurrentFrame gives the same frame back.
  d.num = frame;
  d.den = d.fps;
}

void Model::SetTime(int doc, double num, double den) {
  Document& d = docs.at(doc);
  d.num = num;
  d.den = den;
}

int32_t Model::CurrentFrame(int doc) const {
  const Document& d = docs.at(doc);
  return FrameOf(d.num, d.den, d.fps);
}

bool Model::SetRange(int doc, int32_t first, int32_t last) {
  // A range of a single frame is accepted; a reversed one is refused and the old range stays.
  if (last < first) return false;
  docs.at(doc).firstFrame = first;
  docs.at(doc).lastFrame = last;
  return true;
}

void Model::Evaluate(int doc) {
  std::vector<int> order;
  // Tags run in the order of the objects and of the tags on each, so a later tag sees the modes
  // that earlier ones wrote and has the last word on a shared target.
  for (int op : docs.at(doc).objects)
    for (int t : objects.at(op).tags) order.push_back(t);
  for (int t : order) Execute(tags.at(t), doc);
  Rebuild();
}

void Model::FramesChanged(Tag& t) {
  t.exactSeen = false;  // an edit of the tag is no hand change
  // Zeroing repeatAsked makes the next Execute or conversion judge a set period again, since the
  // span of the list may have changed.
  t.repeatAsked = 0;
  t.repeat = 0;
}

void Model::ApplyRepeat(Tag& t, int32_t period) {
  // Noted even when the period is then refused, so the console line appears once per change and
  // not at every evaluation.
  t.repeatAsked = period;
  t.repeat = 0;
  t.exactSeen = false;
  if (period <= 0 || t.frames.empty()) return;
  SortIfNeeded(t);
  const int64_t first = t.frames.front(), last = t.frames.back();
  // A repetition must not land among the frames it repeats.
  if (period > last - first) {
    t.repeat = period;
    return;
  }
  console.push_back("Repeat Every " + std::to_string(period) + " does not exceed the span of the listed frames (" +
                    std::to_string(first) + " to " + std::to_string(last) + "): the list does not repeat");
}

// Frame 75 with first frame 10 and period 30 gives 65/30 = 2 periods and looks up frame 15. A
// period in effect implies a sorted list that is not empty, because ApplyRepeat sorts before
// setting it and FramesChanged clears it.
int32_t Model::Unrepeated(const Tag& t, int32_t frame, int64_t* periods) const {
  *periods = 0;
  if (t.repeat == 0 || frame <= t.frames.front()) return frame;
  *periods = (static_cast<int64_t>(frame) - t.frames.front()) / t.repeat;
  return static_cast<int32_t>(frame - *periods * t.repeat);
}

void Model::Execute(Tag& t, int doc) {
  const int op = t.object;

  // The start state, one evaluation after the parameter changed.
  const int32_t hidden = t.params.count(kStartHidden) ? t.params.at(kStartHidden) : 0;
  if (hidden != t.startHidden) {
    t.startHidden = hidden != 0 ? 1 : 0;
    WriteMode(op, t.startHidden ? kOff : kOn);
    MarkDirty(t);
    t.exactSeen = false;
  }

  const bool exact = t.params.count(kExact) && t.params.at(kExact) != 0;
  if (!exact) t.exactSeen = false;
  const int32_t period = t.params.count(kRepeat) ? t.params.at(kRepeat) : 0;
  if (period != t.repeatAsked) ApplyRepeat(t, period);
  const int32_t frame = CurrentFrame(doc);
  // With a period, the frame is looked up in the first period and the
  // repetitions before it count as toggles of their own.
  int64_t periods = 0;
  const int32_t at = Unrepeated(t, frame, &periods);
  const int64_t before = periods * static_cast<int64_t>(t.frames.size());
  if (exact) {
    // Exact at Every Frame: the mode playing forward from before the first
    // listed frame leaves here, written at every listed frame and whenever
    // the frame is not the one evaluated before.
    const int64_t p = Find(t, at);
    // A listed frame is written at each evaluation, not just on arrival, so a mode changed by hand
    // there does not last.
    if (p >= 0) {
      const int64_t toggles = before + p + (t.startHidden == 0 ? 1 : 0);
      WriteMode(op, toggles % 2 == 1 ? kOff : kOn);
    } else {
      // Visibility tracks do not win over the exact tag at a second
      // evaluation of the frame.
      const std::vector<Track>& tracks = objects.at(op).tracks;
      const bool tracked = std::any_of(tracks.begin(), tracks.end(),
                                       [](const Track& k) { return k.parameter == kEditor || k.parameter == kRender; });
      if (!t.frames.empty() && (!t.exactSeen || frame != t.exactFrame || tracked)) {
        // Played forward from the start mode, each listed frame up to this
        // one writes its mode; of equal frames, the first one's.
        int32_t mode = t.startHidden != 0 ? kOff : kOn;
        for (size_t i = 0; i < t.frames.size() && t.frames[i] <= at; ++i)
          if (i == 0 || t.frames[i] != t.frames[i - 1])
            mode = (before + static_cast<int64_t>(i) + (t.startHidden == 0 ? 1 : 0)) % 2 == 1 ? kOff : kOn;
        WriteMode(op, mode);
      }
      t.lastFrame = frame;
    }
    t.exactFrame = frame;
    t.exactSeen = true;
  } else if (frame != t.lastFrame) {
    // The frame list, when the frame moved.
    const int64_t p = Find(t, at);
    // lastFrame is not moved on a listed frame, so evaluating that frame again writes its mode
    // again.
    if (p >= 0) {
      const int64_t toggles = before + p + (t.startHidden == 0 ? 1 : 0);
      WriteMode(op, toggles % 2 == 1 ? kOff : kOn);
    } else {
      if (!t.frames.empty()) {
        SortIfNeeded(t);
        // Only ahead of the first listed frame is the start mode restored. Between listed frames
        // the mode stays as it was, so jumping there does not bring the mode that forward play
        // would show; exact does that.
        if (frame < t.frames.front()) WriteMode(op, t.startHidden != 0 ? kOff : kOn);
      }
      t.lastFrame = frame;
    }
  }

  // Linked objects: who left goes back to the default, the rest copy.
  if (!t.hasLinks) return;
  std::vector<int> now;
  // Entries that do not resolve stay in as 0, so an index in now is the same place as in links,
  // and the delays depend on that place.
  for (int entry : t.links) now.push_back(Resolve(entry, doc));
  for (int r : t.remembered) {
    if (Resolve(r, doc) == 0) continue;
    // Has to run before remembered is replaced below, as that list alone knows who was linked at
    // the previous evaluation.
    if (std::find(now.begin(), now.end(), r) == now.end()) WriteMode(r, kDefault);
  }
  t.remembered = now;
  // With a delay the entry at place k shows the forward play k delays
  // behind; the tagged object itself keeps to its own step.
  if (const int64_t delay = ChaseDelay(t)) {
    // The list is sorted by the first lookup, if any.
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] == 0 || now[i] == op) continue;
      SortIfNeeded(t);
      WriteMode(now[i], ForwardMode(t, frame - static_cast<int64_t>(i + 1) * delay));
    }
    return;
  }
  // Without a delay the targets take the modes the tagged object holds now, whoever wrote them, on
  // each evaluation and not just when the frame moves.
  for (int target : now) {
    if (target == 0) continue;
    const Object& source = objects.at(op);
    const int32_t editor = source.editor;
    const int32_t render = source.render;
    WriteParam(target, kEditor, editor);
    WriteParam(target, kRender, render);
  }
}

// ---- scene records ---------------------------------------------------------------------

std::vector<int32_t> Model::WriteRecord(int tag) {
  Tag& t = tags.at(tag);
  std::vector<int32_t> r{t.startHidden, static_cast<int32_t>(t.frames.size())};
  if (!t.frames.empty()) SortIfNeeded(t);
  for (int64_t f : t.frames) r.push_back(static_cast<int32_t>(f));
  return r;
}

// Fills the tag while reading, so a short record leaves what came before the end: 1, 3, 5, 9 gives
// start state 1 and frames 5 and 9, then false. A count of 0 or less reads no frames, and values
// after the last frame are ignored.
bool Model::ReadRecord(int tag, const std::vector<int32_t>& record) {
  Tag& t = tags.at(tag);
  t.frames.clear();
  // A record may hold its frames in any order and with duplicates, so the list cannot count as
  // sorted.
  t.sorted = false;
  FramesChanged(t);
  size_t pos = 0;
  auto next = [&](int32_t* v) {
    if (pos >= record.size()) return false;
    *v = record[pos++];
    return true;
  };
  int32_t hidden = 0;
  if (!next(&hidden)) return false;
  t.startHidden = hidden;
  int32_t count = 0;
  if (!next(&count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v = 0;
    if (!next(&v)) return false;
    t.frames.push_back(v);
  }
  return true;
}

// Stands for saving and loading a document: everything gets new ids, and a tag's list and start
// state pass through WriteRecord and ReadRecord. Remembered links and the last evaluated frame are
// not carried over.
int Model::Reload(int doc) {
  const Document old = docs.at(doc);
  const int loaded = NewDocument(old.fps);
  docs.at(loaded).num = old.num;
  docs.at(loaded).den = old.den;
  docs.at(loaded).firstFrame = old.firstFrame;
  docs.at(loaded).lastFrame = old.lastFrame;

  std::map<int, int> renamed;  // old object id -> new one
  // All objects are made before any tag, so a link to an object later in the document already has
  // its new id.
  for (int op : old.objects) {
    const int id = AddObject(loaded, objects.at(op).name);
    Object& o = objects.at(id);
    o.editor = objects.at(op).editor;
    o.render = objects.at(op).render;
    o.tracks = objects.at(op).tracks;
    renamed[op] = id;
  }
  for (int op : old.objects) {
    const std::vector<Object::Slot> oldOrder = objects.at(op).order;
    for (const Object::Slot& slot : oldOrder) {
      // A kept tag goes back where it stood, as it was.
      if (!slot.tag) {
        Keep(renamed.at(op), slot.keptType, slot.keptRecord);
        continue;
      }
      const int ot = slot.tag;
      const std::vector<int32_t> record = WriteRecord(ot);
      const Tag& s = tags.at(ot);
      const int id = CreateTag(renamed.at(op));
      Tag& t = tags.at(id);
      t.params = s.params;
      t.hasLinks = s.hasLinks;
      for (int entry : s.links) {
        // A link to a dead object or one in another document finds no new id and becomes 0; it
        // keeps its place, so the chase delays of the entries after it do not move.
        const auto it = renamed.find(Alive(entry) ? entry : 0);
        t.links.push_back(it == renamed.end() ? 0 : it->second);
      }
      ReadRecord(id, record);
    }
  }
  // The old document goes last, because its records, parameters and links are read up to this
  // point.
  CloseDocument(doc);
  return loaded;
}

}  // namespace bvmodel
