/*
 * A visibility tag written straight against the host's C function table: at each listed frame the
 * object it sits on flips between shown and hidden. Register hands the host the entry points, and
 * Read or the description commands fill the frame list. Plan turns that list into one byte per
 * frame, which Execute looks up through Step and, for delayed linked objects, Behind. Whether a
 * frame shows or hides is not stored: it follows from the frame's position in the list and
 * startHidden. So the list has to be ascending, and Plan has to run after it is filled.
 */
#include "floor_tag.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "blinkvane_c.h"
#include "blinkvane_texts.h"

namespace bvbench {

namespace {

using Data = FloorTag::Data;
// Set by Register before anything else; the entry points and helpers call the host through it
// without a check, so none may run earlier.
const BvHostTable* T = nullptr;

BvDescID One(int32_t id, int32_t dtype = BV_DTYPE_NONE) {
  BvDescID d{};
  d.depth = 1;
  d.level[0].id = id;
  d.level[0].dtype = dtype;
  return d;
}

BvGeData Long(int32_t v) {
  BvGeData d{};
  d.type = BV_DA_LONG;
  d.i32 = v;
  return d;
}

const BvDescID kEditor = One(BV_ID_BASEOBJECT_VISIBILITY_EDITOR);
const BvDescID kRender = One(BV_ID_BASEOBJECT_VISIBILITY_RENDER);

// Mode 0 shows and 1 hides. Editor and render visibility are written together, so a switch leaves
// them equal.
void WriteMode(BvNode op, int32_t mode) {
  const BvGeData v = Long(mode);
  T->node_set_parameter(T->host, op, &kEditor, &v, 0);
  T->node_set_parameter(T->host, op, &kRender, &v, 0);
}

// The frame number at a time given as a fraction of seconds: at 30 fps, 45/30 gives 30 * 45 / 30 =
// 45. The cast drops any fraction towards zero.
int32_t FrameOf(const BvTime& time, int32_t fps) {
  const double q = std::floor(static_cast<double>(fps) * time.num) / std::floor(time.den);
  // A zero denominator gives NaN for 0/0 and an infinity otherwise. Both are caught here and by
  // the limits below, since casting a double that int32_t cannot hold is undefined.
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return INT32_MAX;
  if (q <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(q);
}

// The plan byte for a frame. Outside the plan only the stretch before the first listed frame still
// gets a write, that of the start mode; elsewhere the object is left as it is.
uint8_t Step(const Data& d, int32_t frame) {
  // Subtracted in 64 bits, as two int32_t frames can lie further apart than int32_t holds.
  const int64_t i = static_cast<int64_t>(frame) - d.planFirst;
  if (i >= 0 && i < static_cast<int64_t>(d.plan.size())) return d.plan[static_cast<size_t>(i)];
  if (d.count > 0 && frame < d.frames[0]) return d.startHidden ? FloorTag::kWriteOff : FloorTag::kWriteOn;
  return FloorTag::kNoWrite;
}

// Room for n frames, exactly: the read's reservation.
bool Reserve(Data& d, int64_t n) {
  // Never shrinks. A negative n, as a record may hold, passes here too and leaves the array alone.
  if (n <= d.capacity) return true;
  void* mem = T->mem_realloc(T->host, d.frames, n * static_cast<int64_t>(sizeof(int64_t)), __FILE__, __LINE__);
  // The old array and its capacity stay in place, so the frames already held remain usable.
  if (!mem) return false;
  d.frames = static_cast<int64_t*>(mem);
  d.capacity = n;
  return true;
}

// Doubles the room when full, starting at 8. When no memory is to be had the frame is dropped and
// the list stays as it was.
void Append(Data& d, int64_t frame) {
  if (d.count == d.capacity && !Reserve(d, std::max<int64_t>(d.capacity * 2, 8))) return;
  d.frames[d.count++] = frame;
}

// Whether frame is listed: past the last one at a glance, else the fastest
// search known here: each halving step a conditional move, with both places
// the next step may look at fetched meanwhile.
bool Listed(const Data& d, int64_t frame) {
  // Besides being quick, this guarantees an element not below frame, which the last line of the
  // search relies on.
  if (d.count == 0 || d.frames[d.count - 1] < frame) return false;
  const int64_t* base = d.frames;
  int64_t n = d.count;
  while (n > 1) {
    const int64_t half = n / 2;
    __builtin_prefetch(base + half / 2);
    __builtin_prefetch(base + half + half / 2);
    // Keeps the first element not below frame within base[0] to base[n]. For 5 in {2, 5, 9}, base
    // stays on 2 while n goes 3, 2, 1, and the match is then found at base[1].
    base = base[half] < frame ? base + half : base;
    n -= half;
  }
  // base[1] is read only when *base is below frame. The last element is not below it, so base is
  // then not the last and base[1] exists.
  return *base == frame || (*base < frame && base[1] == frame);
}

// A frame already in the list is reported on the console and not added again, since a second entry
// would flip the mode of the ones after it.
void AddFrame(Data& d, BvNode tag, int32_t frame) {
  if (Listed(d, frame)) {
    BvString line = T->str_from_int64(T->host, frame);
    BvString text = T->str_alloc(T->host, BLINKVANE_TEXT_ALREADY_LISTED);
    T->str_insert(T->host, line, 0, text);
    T->print(T->host, line);
    T->str_free(T->host, text);
    T->str_free(T->host, line);
  } else {
    Append(d, frame);
  }
  T->node_set_dirty(T->host, tag, BV_DIRTYFLAGS_DESCRIPTION);
}

// What playing forward leaves at a frame, as a follower chasing with a delay
// shows it: told by the plan where it reaches (the exact step's outcome),
// the start mode before the first frame, and past the plan the last frame's.
const BvGeData kOnValue = Long(0);
const BvGeData kOffValue = Long(1);
// Needs at least one listed frame, as it reads frames[0]; Execute checks the count first. The
// result refers to one of the two constants above, so it stays valid after the call.
const BvGeData& Behind(const Data& d, int64_t at) {
  const int64_t i = at - d.planFirst;
  if (i >= 0 && i < static_cast<int64_t>(d.plan.size()))
    return ((d.plan[static_cast<size_t>(i)] >> FloorTag::kExactShift) & 3) == FloorTag::kWriteOff ? kOffValue
                                                                                                  : kOnValue;
  if (at < d.frames[0]) return d.startHidden ? kOffValue : kOnValue;
  // The parity of the last position decides: three frames with a shown start give 2 + 1 = 3, odd,
  // so hidden.
  return ((d.count - 1 + (d.startHidden ? 0 : 1)) & 1) ? kOffValue : kOnValue;
}

// One link per entry of the linked list, pointing at its object: made at
// the first evaluation, as the plug-in makes its own.
void Relink(Data& d, BvInExclude list, BvNode doc, int32_t n) {
  // The old links are freed first, because clearing the vector drops only the handles.
  for (BvLink link : d.links) T->link_free(T->host, link);
  d.links.clear();
  for (int32_t i = 0; i < n; ++i) {
    BvLink link = T->link_alloc(T->host);
    T->link_set(T->host, link, T->inex_object(T->host, list, doc, i));
    d.links.push_back(link);
  }
}

// ---- entry points --------------------------------------------------------------

void* Alloc() {
  void* mem = T->mem_alloc_clear(T->host, sizeof(Data), __FILE__, __LINE__);
  // Data holds a vector, so it has to be constructed in the host's memory; Free runs the
  // destructor by hand to match.
  return mem ? new (mem) Data : nullptr;
}

void Free(void* data) {
  Data* d = static_cast<Data*>(data);
  // The frames and links belong to the host and Data's destructor does not release them, so they
  // go first, while d can still be read.
  if (d->frames) T->mem_free(T->host, d->frames);
  for (BvLink link : d->links) T->link_free(T->host, link);
  d->~Data();
  T->mem_free(T->host, d);
}

int32_t Init(void* data, BvNode node) {
  BvContainer bc = T->node_data_instance(T->host, node);
  T->bc_set_int32(T->host, bc, BLINKVANE_FRAME, 0);
  T->bc_set_int32(T->host, bc, BLINKVANE_START_HIDDEN, 0);
  // Kept equal to the parameter just set, so that the first Execute sees no change of start mode.
  static_cast<Data*>(data)->startHidden = 0;
  return 1;
}

int32_t Read(void* data, BvNode, BvHyperFile hf, int32_t) {
  Data& d = *static_cast<Data*>(data);
  d.count = 0;
  int32_t hidden = 0;
  int32_t n = 0;
  if (!T->hf_read_int32(T->host, hf, &hidden)) return 0;
  d.startHidden = hidden;
  if (!T->hf_read_int32(T->host, hf, &n)) return 0;
  // The limit keeps a huge count in a record from claiming memory before its frames are read;
  // Append grows the array beyond it if they do come.
  Reserve(d, std::min<int64_t>(n, FloorTag::kReadReserveLimit));
  // A record's frames are searched later, so whether they came in order
  // must be known; out of order they are sorted once.
  int64_t previous = INT32_MIN;
  bool ascending = true;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = 0;
    if (!T->hf_read_int32(T->host, hf, &v)) return 0;
    // Equal neighbours count as ascending, so duplicates in a record are kept.
    if (v < previous) ascending = false;
    previous = v;
    Append(d, v);
  }
  if (!ascending) std::sort(d.frames, d.frames + d.count);
  return 1;
}

// Start mode, count, then the frames: the order Read expects. The frames entered as int32_t
// values, so narrowing them loses nothing.
int32_t Write(void* data, BvNode, BvHyperFile hf) {
  const Data& d = *static_cast<const Data*>(data);
  T->hf_write_int32(T->host, hf, d.startHidden);
  T->hf_write_int32(T->host, hf, static_cast<int32_t>(d.count));
  for (int64_t i = 0; i < d.count; ++i) T->hf_write_int32(T->host, hf, static_cast<int32_t>(d.frames[i]));
  return 1;
}

int32_t Execute(void* data, BvNode tag, BvNode doc, BvNode op, void*, int32_t, int32_t) {
  Data& d = *static_cast<Data*>(data);
  BvContainer bc = T->node_data_instance(T->host, tag);
  const int32_t hidden = T->bc_get_int32(T->host, bc, BLINKVANE_START_HIDDEN, 0);
  // startHidden is the tag's copy of the parameter. A change is written to the object at once, and
  // the description is marked dirty because the on and off labels of the entries swap.
  if (hidden != d.startHidden) {
    d.startHidden = hidden != 0 ? 1 : 0;
    WriteMode(op, d.startHidden);
    T->node_set_dirty(T->host, tag, BV_DIRTYFLAGS_DESCRIPTION);
  }

  const bool exact = T->bc_get_int32(T->host, bc, BLINKVANE_EXACT, 0) != 0;
  // Forgetting the exact state makes the first evaluation after exact is switched on again write
  // its mode.
  if (!exact && d.exactSeen) d.exactSeen = false;
  T->bc_get_int32(T->host, bc, BLINKVANE_REPEAT, 0);  // the plan holds the repetitions

  const BvTime time = T->doc_time(T->host, doc);
  const int32_t frame = FrameOf(time, T->doc_fps(T->host, doc));
  // Exact mode writes what the frame should show however it was reached, the other branch only
  // what playing through it would write. With frame 10 listed and a shown start, a jump from 5 to
  // 15 hides the object in exact mode and leaves it shown otherwise.
  if (exact) {
    const uint8_t step = Step(d, frame);
    const bool listed = (step & FloorTag::kListed) != 0;
    const int mode = (step >> FloorTag::kExactShift) & 3;
    // Visibility tracks played before the tag must not win at a frame evaluated again.
    if (mode != FloorTag::kNoWrite && (listed || !d.exactSeen || frame != d.exactFrame ||
                                       T->track_find(T->host, op, &kEditor) || T->track_find(T->host, op, &kRender)))
      WriteMode(op, mode == FloorTag::kWriteOff ? 1 : 0);
    if (!listed) d.lastFrame = frame;
    d.exactFrame = frame;
    d.exactSeen = true;
  } else if (frame != d.lastFrame) {
    const uint8_t step = Step(d, frame);
    if ((step & 3) != FloorTag::kNoWrite) WriteMode(op, (step & 3) == FloorTag::kWriteOff ? 1 : 0);
    // A listed frame is not remembered, so evaluating it again writes again. Any other frame is,
    // and a repeated evaluation of it skips the lookup.
    if ((step & FloorTag::kListed) == 0) d.lastFrame = frame;
  }

  // An unchanged list: the count, per entry one resolution and one look
  // through the link kept for it, and the tagged object's two modes read once
  // for all of them.
  BvInExclude list = T->bc_get_custom_data(T->host, bc, BLINKVANE_LINKED_OBJECTS, BV_CUSTOMDATATYPE_INEXCLUDE_LIST);
  if (!list) return BV_EXECUTIONRESULT_OK;
  const int32_t delay = T->bc_get_int32(T->host, bc, BLINKVANE_LINK_DELAY, 0);
  const int32_t n = T->inex_count(T->host, list);
  // Only a changed count rebuilds the links; an entry swapped for another object is caught per
  // entry in the loops below.
  if (d.links.size() != static_cast<size_t>(n)) Relink(d, list, doc, n);
  if (delay > 0 && d.count > 0) {
    // Chasing: entry i shows the forward play (i + 1) delays behind.
    int64_t behind = frame;
    for (int32_t i = 0; i < n; ++i) {
      // Done before any skip, so an empty entry still takes its place in the chase. At frame 100
      // with a delay of 5, entry 0 shows frame 95 and entry 1 frame 90.
      behind -= delay;
      BvNode linked = T->inex_object(T->host, list, doc, i);
      if (!linked) continue;
      BvLink& link = d.links[static_cast<size_t>(i)];
      if (T->link_get(T->host, link, nullptr) != linked) T->link_set(T->host, link, linked);
      // The tagged object has its own mode from above; a delayed one would overwrite it.
      if (linked == op) continue;
      const BvGeData& v = Behind(d, behind);
      T->node_set_parameter(T->host, linked, &kEditor, &v, 0);
      T->node_set_parameter(T->host, linked, &kRender, &v, 0);
    }
    return BV_EXECUTIONRESULT_OK;
  }
  bool haveModes = false;
  BvGeData e{}, r{};
  for (int32_t i = 0; i < n; ++i) {
    BvNode linked = T->inex_object(T->host, list, doc, i);
    if (!linked) continue;
    // The same handle may name an object made since at a deleted one's
    // place; the link knows. Told that nobody left, it only looks.
    BvLink& link = d.links[static_cast<size_t>(i)];
    if (T->link_get(T->host, link, nullptr) != linked) T->link_set(T->host, link, linked);
    // Read after the object's own write above, so the linked objects get this frame's modes, and
    // not at all when no entry resolves. A value that is not a long counts as 0.
    if (!haveModes) {
      BvGeData editor{}, render{};
      T->node_get_parameter(T->host, op, &kEditor, &editor, 0);
      T->node_get_parameter(T->host, op, &kRender, &render, 0);
      e = Long(editor.type == BV_DA_LONG ? editor.i32 : 0);
      r = Long(render.type == BV_DA_LONG ? render.i32 : 0);
      haveModes = true;
    }
    T->node_set_parameter(T->host, linked, &kEditor, &e, 0);
    T->node_set_parameter(T->host, linked, &kRender, &r, 0);
  }
  return BV_EXECUTIONRESULT_OK;
}

// The key of each entry is its position in the frame list, which the remove command reads back as
// the selection. With a shown start the first entry is labelled off, the second on, and so on.
void FillEntries(const Data& d, BvContainer cycle) {
  if (d.count == 0) {
    BvString blank = T->str_alloc(T->host, BLINKVANE_TEXT_NO_FRAMES);
    T->bc_set_string(T->host, cycle, 0, blank);
    T->str_free(T->host, blank);
    return;
  }
  BvString on = T->str_alloc(T->host, BLINKVANE_TEXT_FRAME_ON);
  BvString off = T->str_alloc(T->host, BLINKVANE_TEXT_FRAME_OFF);
  for (int64_t i = 0; i < d.count; ++i) {
    const int64_t toggles = i + (d.startHidden ? 0 : 1);
    BvString label = T->str_from_int64(T->host, d.frames[i]);
    T->str_insert(T->host, label, 0, (toggles & 1) ? off : on);
    T->bc_set_string(T->host, cycle, static_cast<int32_t>(i), label);
    T->str_free(T->host, label);
  }
  T->str_free(T->host, on);
  T->str_free(T->host, off);
}

int32_t GetDDescription(void* data, BvNode node, BvDescription desc, int32_t* flags) {
  Data& d = *static_cast<Data*>(data);
  if (!T->desc_load(T->host, desc, T->node_type(T->host, node))) return 0;
  const BvDescID* single = T->desc_single_id(T->host, desc);
  const BvDescID list = One(BLINKVANE_FRAME_LIST);
  // The entries are built only when the whole description or the frame list itself is asked for,
  // as that costs several host calls per frame.
  if (!single || T->descid_is_part_of(T->host, &list, single, nullptr)) {
    const BvDescID element = One(BLINKVANE_FRAME_LIST, BV_DTYPE_LONG);
    BvContainer bc = T->desc_parameter(T->host, desc, &element);
    BvContainer cycle = bc ? T->bc_get_container_instance(T->host, bc, BV_DESC_CYCLE) : nullptr;
    if (cycle) FillEntries(d, cycle);
  }
  // The remove command leaves this request behind; the selection goes back to the first entry
  // here, once.
  if (d.resetSelection == 1) {
    T->bc_set_int32(T->host, T->node_data_instance(T->host, node), BLINKVANE_FRAME_LIST, 0);
    d.resetSelection = 0;
  }
  *flags |= BV_DESCFLAGS_DESC_LOADED;
  return 1;
}

// Replaces the object's two visibility tracks with keys that play the same switches, then empties
// the list. Without a document or the user's consent nothing changes; with an empty list the old
// tracks are only removed.
void Convert(Data& d, BvNode tag) {
  BvNode doc = T->node_document(T->host, tag);
  BvString question = T->str_alloc(T->host, BLINKVANE_TEXT_CONFIRM);
  const bool yes = T->question_dialog(T->host, question) != 0;
  T->str_free(T->host, question);
  if (!doc || !yes) return;
  BvNode op = T->tag_object(T->host, tag);
  const double fps = d.count > 0 ? T->doc_fps(T->host, doc) : 0;
  for (int32_t param : {BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_ID_BASEOBJECT_VISIBILITY_RENDER}) {
    const BvDescID id = One(param);
    if (BvNode old = T->track_find(T->host, op, &id)) {
      T->node_remove(T->host, old);
      T->track_free(T->host, old);
    }
    if (d.count == 0) continue;
    const BvDescID typed = One(param, BV_DTYPE_LONG);
    BvNode track = T->track_alloc(T->host, op, &typed);
    if (!track) continue;
    T->track_insert_sorted(T->host, op, track);
    BvCurve curve = T->track_curve(T->host, track, BV_CCURVE_CURVE, 1);
    if (!curve) continue;
    const int32_t first = static_cast<int32_t>(d.frames[0]);
    // The key for the start mode must lie before the first listed frame. For a first frame of 10
    // it is at time 0; for a first frame of 0 it is at frame -1, since time 0 is taken by the
    // switch itself.
    const BvTime start = first > 0 ? BvTime{0.0, 1.0} : BvTime{first - 1.0, fps};
    if (BvKey key = T->curve_add_key(T->host, curve, start, nullptr)) {
      const BvGeData v = Long(d.startHidden ? 1 : 0);
      T->key_set_data(T->host, key, curve, &v);
    }
    for (int64_t p = 0; p < d.count; ++p) {
      const int64_t toggles = p + (d.startHidden ? 0 : 1);
      const BvTime at{static_cast<double>(static_cast<int32_t>(d.frames[p])), fps};
      if (BvKey key = T->curve_add_key(T->host, curve, at, nullptr)) {
        const BvGeData v = Long((toggles & 1) ? 1 : 0);
        T->key_set_data(T->host, key, curve, &v);
      }
    }
  }
  // Only the count is reset; the array stays allocated for later frames and is freed with the tag.
  d.count = 0;
  T->node_set_dirty(T->host, tag, BV_DIRTYFLAGS_DESCRIPTION);
}

int32_t Message(void* data, BvNode node, int32_t type, void* msg) {
  Data& d = *static_cast<Data*>(data);
  if (type != BV_MSG_DESCRIPTION_COMMAND || !msg) return 1;
  switch (static_cast<const BvDescriptionCommand*>(msg)->id.level[0].id) {
    case BLINKVANE_CONVERT_TO_KEYS: Convert(d, node); break;
    case BLINKVANE_ADD_FRAME:
      AddFrame(d, node, T->bc_get_int32(T->host, T->node_data_instance(T->host, node), BLINKVANE_FRAME, 0));
      break;
    case BLINKVANE_ADD_CURRENT_FRAME:
      if (BvNode doc = T->node_document(T->host, node)) {
        const BvTime time = T->doc_time(T->host, doc);
        AddFrame(d, node, FrameOf(time, T->doc_fps(T->host, doc)));
      }
      break;
    case BLINKVANE_REMOVE_FRAME: {
      if (d.count == 0) break;
      const int32_t p = T->bc_get_int32(T->host, T->node_data_instance(T->host, node), BLINKVANE_FRAME_LIST, 0);
      if (p >= 0 && p < d.count) {
        // Closes the gap, which also flips the mode of the frames after it: removing 20 from {10,
        // 20, 30} with a shown start turns 30 from off to on.
        std::copy(d.frames + p + 1, d.frames + d.count, d.frames + p);
        --d.count;
      }
      T->node_set_dirty(T->host, node, BV_DIRTYFLAGS_DESCRIPTION);
      d.resetSelection = 1;
      break;
    }
    default: break;
  }
  return 1;
}

}  // namespace

// Fills one byte for each frame from first to last, both included; last must not be below first -
// 1. The low two bits hold what playing forward writes, kListed marks a listed frame, and the bits
// from kExactShift hold the exact outcome. The plan reflects the list and startHidden at the time
// of the call, and the entry points do not rebuild it.
void FloorTag::Plan(Data& d, int32_t first, int32_t last) {
  d.planFirst = first;
  d.plan.assign(static_cast<size_t>(static_cast<int64_t>(last) - first + 1), kNoWrite);
  // One walk along the frames and the list together: at is the first listed
  // frame not below f, so equal frames take the lowest position.
  int64_t at = std::lower_bound(d.frames, d.frames + d.count, static_cast<int64_t>(first)) - d.frames;
  // A 64-bit counter, so that the loop also ends when last is INT32_MAX.
  for (int64_t f = first; f <= last; ++f) {
    while (at < d.count && d.frames[at] < f) ++at;
    uint8_t step = kNoWrite;
    if (at < d.count && d.frames[at] == f) {
      const int64_t toggles = at + (d.startHidden ? 0 : 1);
      step = static_cast<uint8_t>(kListed | ((toggles & 1) ? kWriteOff : kWriteOn));
    } else if (d.count > 0 && f < d.frames[0]) {
      step = d.startHidden ? kWriteOff : kWriteOn;
    }
    // Exact: the start mode before the first frame, else the last frame's.
    uint8_t exact = step & 3;
    // Here at - 1 is the last listed frame below f. With {10, 20} and a shown start, frame 15
    // gives 0 + 1, odd, so off, and frame 25 gives 1 + 1, even, so on.
    if (!(step & kListed) && at != 0) {
      const int64_t toggles = (at - 1) + (d.startHidden ? 0 : 1);
      exact = (toggles & 1) ? kWriteOff : kWriteOn;
    }
    d.plan[static_cast<size_t>(f - first)] = static_cast<uint8_t>(step | (exact << kExactShift));
  }
}

// The description is registered before the tag type that uses it, under the same id. On failure
// error says which step was refused; the resource and strings are released either way.
bool FloorTag::Register(bvhost::Host& host, std::string* error) {
  T = host.table();
  BvResource res = T->resource_load(T->host, host.libraryPath().c_str(), "res");
  if (!res) {
    *error = "the plug-in's resource folder did not load";
    return false;
  }
  BvString description = T->str_alloc(T->host, "blinkvane_c");
  const bool described = T->register_description(T->host, kId, description, res) != 0;
  T->str_free(T->host, description);
  T->resource_free(T->host, res);
  if (!described) {
    *error = "the floor's description was refused";
    return false;
  }

  BvTagRegistration reg{};
  reg.info = BV_TAG_VISIBLE | BV_TAG_EXPRESSION;
  reg.entry.alloc = Alloc;
  reg.entry.free_data = Free;
  reg.entry.init = Init;
  reg.entry.read = Read;
  reg.entry.write = Write;
  reg.entry.message = Message;
  reg.entry.get_ddescription = GetDDescription;
  reg.entry.execute = Execute;
  BvString name = T->str_alloc(T->host, "Floor");
  const bool registered = T->register_plugin(T->host, BV_PLUGINTYPE_TAG, kId, name, host.apiVersion(), &reg,
                                             static_cast<int32_t>(sizeof(reg))) != 0;
  T->str_free(T->host, name);
  if (!registered) *error = "the floor's tag type was refused";
  return registered;
}

}  // namespace bvbench
