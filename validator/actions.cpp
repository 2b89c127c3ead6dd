#include "actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "model.h"
#include "script/script.h"
#include "script/command_table.h"

namespace bvval {

// Both ends are included: Between(-4, 40) has a span of 45, so Below gives 0 to 44 and the result
// is -4 to 40. A range of one value, or hi below lo, gives lo without drawing. The span is 64-bit
// because the full int32 range holds 2^32 values, one more than a uint32_t count can say; for that
// range alone the count is cut by one and hi is not drawn.
int32_t Chooser::Between(int32_t lo, int32_t hi) {
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  if (span <= 1) return lo;
  const uint32_t n = span > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(span);
  return static_cast<int32_t>(lo + static_cast<int64_t>(Below(n)));
}

// A choice of one leaves the engine untouched. The standard does not fix how the distribution uses
// the engine, so one seed may give other sequences with another standard library.
uint32_t SeededChooser::Below(uint32_t n) {
  return n <= 1 ? 0 : static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, n - 1)(engine_));
}

// Past the end of the data the missing bytes read as 0, so a choice made wholly there is 0. For n
// = 300 the range 299 takes two bytes, high byte first: 0x01 0x2D is 301, and 301 % 300 gives 1.
uint32_t ByteChooser::Below(uint32_t n) {
  if (n <= 1) return 0;
  uint32_t v = 0;
  // As many bytes as the range needs, so small choices cost one byte.
  for (uint32_t range = n - 1; range != 0; range >>= 8) v = (v << 8) | (pos_ < size_ ? data_[pos_++] : 0);
  return v % n;
}

// This is output n + 1 of a SplitMix64 generator started at seed, reached without stepping through
// the earlier ones. For one seed, different n give different results, as the increment is odd and
// each mixing step can be undone.
uint64_t MixSeed(uint64_t seed, uint64_t n) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (n + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// What the generator keeps of the scene to make actions that mostly do
// something: object names and how many tags each carries.
struct Shadow {
  std::vector<std::string> names;
  // Entries of deleted objects stay here. That does no harm, because Tagged walks names and a name
  // is not given out twice.
  std::map<std::string, int> tagCount;
  // Counts the names given out, not the objects alive; it does not go down on a delete, which
  // keeps the names unique.
  int created = 0;
  // Roughly what each object's tags list, to aim periods at the span: the
  // frames typed and added, the current ones added, until a conversion. A
  // set, so that duplicating tags onto one object never grows it.
  std::map<std::string, std::set<int32_t>> listed;
  // The last frame typed, kept per object and not per tag; an object with nothing typed reads as
  // 0.
  std::map<std::string, int32_t> typed;
  int32_t frame = 0;

  // Gives -1 for an object with nothing listed, 0 for a single frame, and 6 for the frames 3 and
  // 9. It is 64-bit because kMin and kMax may both be listed.
  int64_t Span(const std::string& name) const {
    const auto it = listed.find(name);
    if (it == listed.end() || it->second.empty()) return -1;
    return static_cast<int64_t>(*it->second.rbegin()) - *it->second.begin();
  }

  // Counts as spreadsheet columns do: 0 is "A", 25 is "Z" and 26 is "AA". For 26 the first pass
  // puts 'A' and leaves 26 / 26 - 1 = 0, the second puts another 'A' and leaves -1, which ends the
  // loop.
  std::string NewName() {
    std::string name;
    int n = created++;
    do {
      name.insert(name.begin(), static_cast<char>('A' + n % 26));
      n = n / 26 - 1;
    } while (n >= 0);
    return name;
  }
  // Uses at(), which throws for an unknown name, so whoever adds to names must also set its
  // tagCount entry, even to 0.
  std::vector<std::string> Tagged() const {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (tagCount.at(n) > 0) out.push_back(n);
    return out;
  }
};

int32_t Extreme(Chooser& c) {
  const int32_t values[] = {kMin, kMax, kMin + 1, kMax - 1, -1000000, 1000000, 65536, -65537};
  return values[c.Below(8)];
}

// Repeat Every: off, below, at and just above the span of what the object's
// tags list, well above it, huge, and below 0 (which a file may hold). Long
// spans (of the extreme frames) get short periods, so that a conversion never
// writes millions of keys.
int32_t SomePeriod(Chooser& c, int64_t span) {
  if (span < 0 || span > 1000) span = c.Between(0, 12);
  // For the listed frames 3 and 9 the span is 6, and the cases give 0, 6, 1 to 6, 7, 8 to 36, a
  // huge value, -12 to -1, or 1 to 12. Several labels on one return weight that choice.
  switch (c.Below(20)) {
    case 0:
    case 1:
    case 2:
    case 3: return 0;
    case 4:
    case 5:
    case 6: return static_cast<int32_t>(span);
    case 7:
    case 8: return span > 0 ? c.Between(1, static_cast<int32_t>(span)) : 1;
    case 9:
    case 10:
    case 11: return static_cast<int32_t>(span + 1);
    case 12:
    case 13:
    case 14: return static_cast<int32_t>(span) + c.Between(2, 30);
    case 15: return c.Chance(50) ? 1000000 : kMax;
    case 16: return -c.Between(1, 12);
    default: return c.Between(1, 12);
  }
}

// Delay per Linked Object: 0 (copying), a few frames, huge, at the 32-bit
// edges (a frame less a place times it reaches far below any Int32), and
// below 0 (which a script may set).
int32_t SomeDelay(Chooser& c) {
  switch (c.Below(12)) {
    case 0:
    case 1:
    case 2: return 0;
    case 3: return kMax;
    case 4: return kMax - 1;
    case 5: return c.Chance(50) ? 1000000 : 1 << 30;
    case 6: return -c.Between(1, 5);
    case 7: return c.Chance(50) ? kMin : -1;
    default: return c.Between(1, 12);
  }
}

// The narrow usual range makes it likely that a frame is added twice or that the playhead meets a
// listed one.
int32_t SomeFrame(Chooser& c) {
  if (c.Chance(6)) return Extreme(c);
  return c.Between(-4, 40);
}

// The list must not be empty: Below(0) gives 0, which would index past its end, so callers test it
// first. Tags are numbered from 1, and a later one is considered only when the object carries
// several.
Action OnTag(Chooser& c, const std::vector<std::string>& tagged, const Shadow& s, Op op) {
  Action a;
  a.op = op;
  a.object = tagged[c.Below(static_cast<uint32_t>(tagged.size()))];
  const int count = s.tagCount.at(a.object);
  a.tag = count > 1 && c.Chance(40) ? 1 + static_cast<int>(c.Below(static_cast<uint32_t>(count))) : 1;
  return a;
}

}  // namespace

Sequence RandomSequence(Chooser& c, size_t length) {
  Sequence seq;
  const int32_t rates[] = {25, 25, 24, 30, 30, 1, 7, 60, 0, -3};
  seq.fps = rates[c.Below(10)];
  Shadow s;
  // Every scene starts with something to work on.
  for (int i = 0; i < 2; ++i) {
    Action a;
    a.op = Op::kObject;
    a.object = s.NewName();
    s.names.push_back(a.object);
    s.tagCount[a.object] = 0;
    seq.actions.push_back(a);
  }
  {
    Action a;
    a.op = Op::kTag;
    a.object = s.names[0];
    s.tagCount[a.object] = 1;
    seq.actions.push_back(a);
  }

  // Weights of the kinds of action below, in order.
  const uint32_t weights[] = {4, 2, 3, 2, 12, 10, 5, 4, 5, 3, 5, 14, 3, 4, 6, 2, 2, 2, 1, 3, 4, 5, 2, 4};
  uint32_t total = 0;
  for (uint32_t w : weights) total += w;

  while (length == 0 ? !c.exhausted() : seq.actions.size() < length) {
    if (length == 0 && seq.actions.size() > 400) break;
    uint32_t pick = c.Below(total);
    int kind = 0;
    while (pick >= weights[kind]) pick -= weights[kind++];
    const std::vector<std::string> tagged = s.Tagged();
    Action a;
    switch (kind) {
      case 0:  // a new object
        if (s.names.size() >= 8) continue;
        a.op = Op::kObject;
        a.object = s.NewName();
        s.names.push_back(a.object);
        s.tagCount[a.object] = 0;
        break;
      case 1: {  // delete one
        if (s.names.size() <= 1) continue;
        a.op = Op::kDelete;
        const size_t i = c.Below(static_cast<uint32_t>(s.names.size()));
        a.object = s.names[i];
        s.names.erase(s.names.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      case 2:  // one more tag
        if (s.names.empty() || tagged.size() >= 5) continue;
        a.op = Op::kTag;
        a.object = s.names[c.Below(static_cast<uint32_t>(s.names.size()))];
        ++s.tagCount[a.object];
        break;
      case 3:  // duplicate a tag
        if (tagged.empty() || s.names.empty()) continue;
        a.op = Op::kDuplicate;
        a.object = tagged[c.Below(static_cast<uint32_t>(tagged.size()))];
        a.other = s.names[c.Below(static_cast<uint32_t>(s.names.size()))];
        ++s.tagCount[a.other];
        break;
      case 4:  // type a frame
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kFrame;
        a.value = SomeFrame(c);
        break;
      case 5:
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kPress);
        a.id = bvmodel::kAddFrame;
        break;
      case 6:
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kPress);
        a.id = bvmodel::kAddCurrentFrame;
        break;
      case 7:  // pick a drop-down entry
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kFrameList;
        a.value = c.Chance(5) ? Extreme(c) : c.Between(-1, 6);
        break;
      case 8:
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kPress);
        a.id = bvmodel::kRemoveFrame;
        break;
      case 9:
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kConvert);
        a.answer = c.Chance(5) ? -1 : (c.Chance(75) ? 1 : 0);
        break;
      case 10:  // switch the start state
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kStartHidden;
        a.value = static_cast<int32_t>(c.Below(2));
        break;
      case 11:
        a.op = Op::kFrame;
        a.value = c.Chance(3) ? Extreme(c) : c.Between(-6, 46);
        break;
      case 12: {  // a fractional, negative or degenerate time
        a.op = Op::kTime;
        a.num = c.Between(-120, 120);
        const int32_t dens[] = {1, 2, 3, 7, 24, 25, -2};
        a.den = dens[c.Below(7)];
        break;
      }
      case 13:
        a.op = Op::kPlay;
        a.value = c.Between(-6, 44);
        a.to = a.value + c.Between(-20, 25);
        break;
      case 14: {  // edit, reorder or empty a linked list
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kLink);
        const int n = c.Chance(15) ? 0 : c.Between(1, 4);
        for (int i = 0; i < n && !s.names.empty(); ++i)
          a.links.push_back(s.names[c.Below(static_cast<uint32_t>(s.names.size()))]);
        break;
      }
      case 15: a.op = Op::kReload; break;
      case 16: a.op = Op::kInspect; break;
      case 17:
        a.op = Op::kFault;
        a.id = static_cast<int32_t>(c.Below(5));
        a.value = c.Chance(40) ? 1 : 0;
        break;
      case 18:  // take a tag away
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kUntag);
        --s.tagCount[a.object];
        break;
      case 19: {  // a linked object deleted and a new one put in its place at once
        // The host gives the new object the deleted one's handle, as a real
        // host gives it the freed address; the tag must not take it for the
        // old object, neither now nor when it leaves the list.
        if (tagged.empty() || s.names.size() < 2 || s.names.size() >= 8) continue;
        Action link = OnTag(c, tagged, s, Op::kLink);
        std::vector<std::string> others;
        for (const std::string& name : s.names)
          if (name != link.object) others.push_back(name);
        const int n = c.Between(1, 3);
        for (int i = 0; i < n; ++i) link.links.push_back(others[c.Below(static_cast<uint32_t>(others.size()))]);
        const std::string gone = link.links[c.Below(static_cast<uint32_t>(link.links.size()))];
        Action at;
        at.op = Op::kFrame;
        at.value = c.Between(-6, 46);
        Action del;
        del.op = Op::kDelete;
        del.object = gone;
        Action made;
        made.op = Op::kObject;
        made.object = s.NewName();
        Action relink = link;
        std::replace(relink.links.begin(), relink.links.end(), gone, made.object);
        s.names.erase(std::find(s.names.begin(), s.names.end(), gone));
        s.names.push_back(made.object);
        s.tagCount[made.object] = 0;
        for (const Action& step : {link, at, del, made, relink, at}) seq.actions.push_back(step);
        if (c.Chance(60)) {
          Action leave = relink;
          leave.links.erase(std::remove(leave.links.begin(), leave.links.end(), made.object), leave.links.end());
          seq.actions.push_back(leave);
        }
        continue;
      }
      case 20:  // switch Exact at Every Frame
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kExact;
        a.value = static_cast<int32_t>(c.Below(2));
        break;
      case 21:  // Repeat Every, aimed at the span of the list
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kRepeat;
        a.value = SomePeriod(c, s.Span(a.object));
        break;
      case 23:  // Delay per Linked Object: off, small, huge, at the 32-bit edges, below 0
        if (tagged.empty()) continue;
        a = OnTag(c, tagged, s, Op::kSet);
        a.id = bvmodel::kDelay;
        a.value = SomeDelay(c);
        break;
      case 22: {  // the document's frame range, through which a conversion repeats
        a.op = Op::kRange;
        a.value = c.Chance(3) ? kMin : c.Between(-20, 20);
        a.to = c.Chance(8) ? kMax : static_cast<int32_t>(std::min<int64_t>(kMax, int64_t{a.value} + c.Between(0, 150)));
        break;
      }
    }
    // What the object's tags list, roughly.
    if (a.op == Op::kSet && a.id == bvmodel::kFrame) s.typed[a.object] = a.value;
    if (a.op == Op::kPress && a.id == bvmodel::kAddFrame) s.listed[a.object].insert(s.typed[a.object]);
    if (a.op == Op::kPress && a.id == bvmodel::kAddCurrentFrame) s.listed[a.object].insert(s.frame);
    if (a.op == Op::kConvert && a.answer == 1) s.listed.erase(a.object);
    if (a.op == Op::kDuplicate) {
      const std::set<int32_t> from = s.listed[a.object];
      s.listed[a.other].insert(from.begin(), from.end());
    }
    if (a.op == Op::kFrame) s.frame = a.value;
    if (a.op == Op::kPlay) s.frame = a.to;
    seq.actions.push_back(a);
  }
  return seq;
}

const char* ParamName(int32_t id) {
  switch (id) {
    case bvmodel::kStartHidden: return "BLINKVANE_START_HIDDEN";
    case bvmodel::kFrame: return "BLINKVANE_FRAME";
    case bvmodel::kAddFrame: return "BLINKVANE_ADD_FRAME";
    case bvmodel::kRemoveFrame: return "BLINKVANE_REMOVE_FRAME";
    case bvmodel::kAddCurrentFrame: return "BLINKVANE_ADD_CURRENT_FRAME";
    case bvmodel::kFrameList: return "BLINKVANE_FRAME_LIST";
    case bvmodel::kConvert: return "BLINKVANE_CONVERT_TO_KEYS";
    case bvmodel::kExact: return "BLINKVANE_EXACT";
    case bvmodel::kRepeat: return "BLINKVANE_REPEAT";
    case bvmodel::kDelay: return "BLINKVANE_LINK_DELAY";
    case bvmodel::kLinked: return "BLINKVANE_LINKED_OBJECTS";
    default: return "?";
  }
}

namespace {
// The faults a replay accepts. LineActions searches this list and refuses a switch of the host
// tool that is not in it.
constexpr Fault kFaults[] = {Fault::kParameterWrites, Fault::kTrackAlloc, Fault::kCurve, Fault::kKeys,
                             Fault::kDescriptionLoad};

// Ties a Fault to the host's switch by the flag both stand for, so neither the names nor the order
// of the two lists need to agree.
bool bvhost::Faults::*HostFlag(Fault f) {
  switch (f) {
    case Fault::kParameterWrites: return &bvhost::Faults::refuseParameterWrites;
    case Fault::kTrackAlloc: return &bvhost::Faults::refuseTrackAlloc;
    case Fault::kCurve: return &bvhost::Faults::refuseCurve;
    case Fault::kKeys: return &bvhost::Faults::refuseKeys;
    case Fault::kDescriptionLoad: return &bvhost::Faults::failDescriptionLoad;
  }
  return nullptr;
}
}  // namespace

const char* FaultName(Fault f) {
  // The script's name of a fault is the host tool's.
  for (const bvhost::FaultSwitch& s : bvhost::FaultSwitches())
    if (s.flag == HostFlag(f)) return s.name;
  return "?";
}

namespace {
std::string TagName(const Action& a) { return bvhost::TagRefWord({a.object, a.tag}); }

// 17 significant digits are enough to read the same double back: 0.1 is written as
// 0.10000000000000001, while 24 stays "24".
std::string Number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%.17g", v);
  return buffer;
}
}  // namespace

// Gives the text without a final newline, which Script adds. A conversion with an answer and a
// reload each take two lines.
std::string ActionLine(const Action& a, const std::string& sceneFile) {
  std::ostringstream out;
  switch (a.op) {
    case Op::kObject: out << "object " << bvhost::Quote(a.object); break;
    case Op::kDelete: out << "delete " << bvhost::Quote(a.object); break;
    case Op::kTag: out << "tag " << bvhost::Quote(a.object); break;
    case Op::kUntag: out << "untag " << TagName(a); break;
    case Op::kDuplicate: out << "duplicate " << bvhost::Quote(a.object) << " " << bvhost::Quote(a.other); break;
    case Op::kSet: out << "set " << TagName(a) << " " << ParamName(a.id) << " " << a.value; break;
    case Op::kLink:
      out << "link " << TagName(a);
      for (const auto& n : a.links) out << " " << bvhost::Quote(n);
      break;
    case Op::kPress: out << "press " << TagName(a) << " " << ParamName(a.id); break;
    case Op::kConvert:
      // The answer has to stand before the press, because reading attaches a waiting answer to the
      // next press.
      if (a.answer >= 0) out << "answer " << (a.answer ? "yes" : "no") << "\n";
      out << "press " << TagName(a) << " " << ParamName(bvmodel::kConvert);
      break;
    case Op::kFrame: out << "time " << a.value; break;
    case Op::kTime: out << "time " << Number(a.num) << "/" << Number(a.den); break;
    case Op::kPlay: out << "play " << a.value << " " << a.to; break;
    // LineActions refuses a load with no save before it, and reads this pair back as a single
    // reload.
    case Op::kReload: out << "save " << bvhost::Quote(sceneFile) << "\nload " << bvhost::Quote(sceneFile); break;
    case Op::kInspect: out << "show tag"; break;
    case Op::kFault: out << "fault " << FaultName(static_cast<Fault>(a.id)) << (a.value ? " on" : " off"); break;
    case Op::kRange: out << "range " << a.value << " " << a.to; break;
  }
  return out.str();
}

namespace {
// The parameters `set` takes and the buttons `press` takes, as the tool finds
// them in the tag's description.
int32_t Settable(const std::string& name) {
  for (int32_t id : {bvmodel::kStartHidden, bvmodel::kExact, bvmodel::kRepeat, bvmodel::kFrame, bvmodel::kFrameList,
                     bvmodel::kDelay})
    if (name == ParamName(id)) return id;
  throw bvhost::ScriptError("unknown parameter '" + name +
                            "': expected one of BLINKVANE_START_HIDDEN, BLINKVANE_EXACT, BLINKVANE_REPEAT, "
                            "BLINKVANE_FRAME, BLINKVANE_FRAME_LIST, BLINKVANE_LINK_DELAY");
}

int32_t Button(const std::string& name) {
  for (int32_t id : {bvmodel::kAddFrame, bvmodel::kAddCurrentFrame, bvmodel::kRemoveFrame, bvmodel::kConvert})
    if (name == ParamName(id)) return id;
  throw bvhost::ScriptError("unknown button '" + name +
                            "': expected one of BLINKVANE_ADD_FRAME, "
                            "BLINKVANE_ADD_CURRENT_FRAME, BLINKVANE_REMOVE_FRAME, BLINKVANE_CONVERT_TO_KEYS");
}

// Undoes TagName, filling only the object and the tag number; the caller sets the rest of the
// action.
void OnTag(const std::string& word, Action* a) {
  const bvhost::TagRef ref = bvhost::ParseTagRef(word);
  a->object = ref.object;
  a->tag = ref.index;
}

// What the state of reading a script carries from one line to the next.
struct Reading {
  // -1 while none waits, otherwise 1 for yes and 0 for no. A second answer before a press replaces
  // the first.
  int pendingAnswer = -1;
  // Set by a save and used up by one load, so a second load needs a save of its own.
  bool saved = false;
  bool haveDocument = false;
};

// The actions of one line of words (none for a line that only sets up what
// follows). Throws ScriptError for what the tool would refuse and for what the
// validator does not replay.
std::vector<Action> LineActions(const std::vector<std::string>& w, Reading& r, Sequence* out) {
  const std::string& cmd = bvhost::CheckCommand(w).name;
  std::vector<Action> actions;
  Action a;
  if (cmd == "document") {
    if (r.haveDocument) throw bvhost::ScriptError("a replay has one document");
    // Frame rates of 0 and below, which the tool refuses, are the model's to try.
    out->fps = bvhost::ExpectInt32(w[1], "<fps>");
    r.haveDocument = true;
  } else if (cmd == "animation") {
    // The validator's host plays no tracks before the tags run.
    const std::optional<bool> on = bvhost::ParseOnOff(w[1]);
    if (!on || *on) throw bvhost::ScriptError("a replay runs with 'animation off' alone");
  } else if (cmd == "redraw") {
    // The model evaluates only where the script says so.
    const std::optional<bool> on = bvhost::ParseOnOff(w[1]);
    if (!on || *on) throw bvhost::ScriptError("a replay runs with 'redraw off' alone");
  } else if (cmd == "answer") {
    r.pendingAnswer = bvhost::ParseAnswer(w[1]) ? 1 : 0;
  } else if (cmd == "save") {
    r.saved = true;
  } else if (cmd == "load") {
    if (!r.saved) throw bvhost::ScriptError("a replay loads only the scene it saved just before");
    r.saved = false;
    a.op = Op::kReload;
    actions.push_back(a);
  } else if (cmd == "object") {
    a.op = Op::kObject;
    for (size_t i = 1; i < w.size(); ++i) {
      a.object = w[i];
      actions.push_back(a);
    }
  } else if (cmd == "delete" || cmd == "tag") {
    a.op = cmd == "delete" ? Op::kDelete : Op::kTag;
    a.object = w[1];
    actions.push_back(a);
  } else if (cmd == "untag") {
    a.op = Op::kUntag;
    OnTag(w[1], &a);
    actions.push_back(a);
  } else if (cmd == "duplicate") {
    a.op = Op::kDuplicate;
    OnTag(w[1], &a);
    if (a.tag != 1) throw bvhost::ScriptError("a replay duplicates an object's first tag only");
    a.other = w[2];
    actions.push_back(a);
  } else if (cmd == "set") {
    a.op = Op::kSet;
    OnTag(w[1], &a);
    a.id = Settable(w[2]);
    a.value = bvhost::ExpectInt32(w[3], w[2]);
    actions.push_back(a);
  } else if (cmd == "link") {
    a.op = Op::kLink;
    OnTag(w[1], &a);
    a.links.assign(w.begin() + 2, w.end());
    actions.push_back(a);
  } else if (cmd == "press") {
    OnTag(w[1], &a);
    a.id = Button(w[2]);
    a.op = a.id == bvmodel::kConvert ? Op::kConvert : Op::kPress;
    if (a.op == Op::kConvert) a.answer = r.pendingAnswer;
    r.pendingAnswer = -1;
    actions.push_back(a);
  } else if (cmd == "time") {
    const bvhost::ScriptTime t = bvhost::ParseTime(w[1]);
    a.op = t.seconds ? Op::kTime : Op::kFrame;
    a.value = t.frame;
    a.num = t.num;
    a.den = t.den;
    actions.push_back(a);
  } else if (cmd == "play") {
    a.op = Op::kPlay;
    a.value = bvhost::ExpectInt32(w[1], "<from>");
    a.to = bvhost::ExpectInt32(w[2], "<to>");
    actions.push_back(a);
  } else if (cmd == "show") {
    a.op = Op::kInspect;
    actions.push_back(a);
  } else if (cmd == "range") {
    // Alone, it only prints the range; the tool refuses what the host does.
    if (w.size() == 2) throw bvhost::ScriptError("expected both <first> and <last>, or neither");
    if (w.size() == 3) {
      a.op = Op::kRange;
      a.value = bvhost::ExpectInt32(w[1], "<first>");
      a.to = bvhost::ExpectInt32(w[2], "<last>");
      if (a.to < a.value) throw bvhost::ScriptError("bad range: the last frame comes before the first");
      actions.push_back(a);
    }
  } else if (cmd == "fault") {
    const bvhost::FaultSwitch& fault = bvhost::FindFaultSwitch(w[1]);
    const std::optional<bool> on = bvhost::ParseOnOff(w[2]);
    if (!on) throw bvhost::ScriptError("bad setting '" + w[2] + "': expected on or off");
    a.op = Op::kFault;
    a.id = -1;
    for (Fault f : kFaults)
      if (HostFlag(f) == fault.flag) a.id = static_cast<int32_t>(f);
    if (a.id < 0) throw bvhost::ScriptError("'fault " + w[1] + "' is not replayed against the model");
    a.value = *on ? 1 : 0;
    actions.push_back(a);
  } else {
    throw bvhost::ScriptError("'" + cmd + "' is not replayed against the model");
  }
  return actions;
}
}  // namespace

// Adds to what out already holds and stops at the first bad line, so after a failure out keeps the
// actions of the lines before it. Blank lines count in the line number reported, and error may be
// null.
bool ParseScript(const std::string& text, Sequence* out, std::string* error) {
  std::istringstream lines(text);
  Reading reading;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    try {
      const std::vector<std::string> words = bvhost::SplitWords(line);
      if (words.empty()) continue;
      for (const Action& a : LineActions(words, reading, out)) out->actions.push_back(a);
    } catch (const bvhost::ScriptError& e) {
      if (error) *error = "line " + std::to_string(number) + " '" + line + "': " + e.what();
      return false;
    }
  }
  return true;
}

// Replays only which objects exist and how many tags each carries, which is enough to tell whether
// an action has something to act on. For instance, a second "object A" is dropped while A exists,
// and kept once A has been deleted.
Sequence Effective(const Sequence& s) {
  // Names of the current document's objects and how many tags each carries.
  std::map<std::string, int> tags;
  // The count test comes first, so that tags[] does not create an entry for an unknown object.
  auto hasTag = [&](const Action& a) { return tags.count(a.object) && a.tag >= 1 && a.tag <= tags[a.object]; };
  Sequence out;
  out.fps = s.fps;
  // A copy, because the link case shortens the action's list.
  for (Action a : s.actions) {
    bool keep = true;
    switch (a.op) {
      case Op::kObject: keep = tags.emplace(a.object, 0).second; break;
      // The tags go with the object's entry, so later actions on them are dropped too, until the
      // name is made again and tagged.
      case Op::kDelete: keep = tags.erase(a.object) != 0; break;
      case Op::kTag:
        keep = tags.count(a.object) != 0;
        if (keep) ++tags[a.object];
        break;
      case Op::kDuplicate:
        keep = tags.count(a.object) && tags[a.object] > 0 && tags.count(a.other);
        if (keep) ++tags[a.other];
        break;
      case Op::kUntag:
        keep = hasTag(a);
        if (keep) --tags[a.object];
        break;
      case Op::kSet:
      case Op::kPress:
      case Op::kConvert: keep = hasTag(a); break;
      case Op::kLink:
        keep = hasTag(a);
        // Unknown names are cut out but the action stays, so a link whose names are all gone still
        // empties the list.
        a.links.erase(
            std::remove_if(a.links.begin(), a.links.end(), [&](const std::string& n) { return !tags.count(n); }),
            a.links.end());
        break;
      case Op::kInspect:  // the tool shows a tag: there must be one
        keep = std::any_of(tags.begin(), tags.end(),
                           [](const std::pair<const std::string, int>& t) { return t.second > 0; });
        break;
      // The rest name no object or tag and are kept. A reload changes no count, as the saved scene
      // comes back with the same objects and tags.
      default: break;
    }
    if (keep) out.actions.push_back(a);
  }
  return out;
}

std::string Script(const Sequence& s, const std::string& sceneFile) {
  // The validator's host plays no animation tracks before the tags run.
  // Nor does it evaluate after an edit, as the tool's redraw does.
  std::string out = "document " + std::to_string(s.fps) + "\nanimation off\nredraw off\n";
  for (const Action& a : s.actions) out += ActionLine(a, sceneFile) + "\n";
  return out;
}

}  // namespace bvval
