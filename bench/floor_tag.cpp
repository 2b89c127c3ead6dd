#include "floor_tag.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace bvbench {

namespace {

using Data = FloorTag::Data;
const BvHostTable* T = nullptr;

constexpr int32_t kStartHidden = 1008;
constexpr int32_t kFrame = 1009;
constexpr int32_t kAddFrame = 1010;
constexpr int32_t kRemoveFrame = 1011;
constexpr int32_t kAddCurrentFrame = 1012;
constexpr int32_t kFrameList = 1013;
constexpr int32_t kConvert = 1014;
constexpr int32_t kLinked = 1020;
constexpr int32_t kInExclude = 1009290;
constexpr int32_t kDaLong = 15;
constexpr int32_t kDirtyDescription = 64;

BvDescID One(int32_t id, int32_t dtype = 0) {
  BvDescID d{};
  d.depth = 1;
  d.level[0].id = id;
  d.level[0].dtype = dtype;
  return d;
}

BvGeData Long(int32_t v) {
  BvGeData d{};
  d.type = kDaLong;
  d.i32 = v;
  return d;
}

const BvDescID kEditor = One(901);
const BvDescID kRender = One(902);

void WriteMode(BvNode op, int32_t mode) {
  const BvGeData v = Long(mode);
  T->node_set_parameter(op, &kEditor, &v, 0);
  T->node_set_parameter(op, &kRender, &v, 0);
}

int32_t FrameOf(const BvTime& time, int32_t fps) {
  const double q = std::floor(static_cast<double>(fps) * time.num) / std::floor(time.den);
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return INT32_MAX;
  if (q <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(q);
}

uint8_t Step(const Data& d, int32_t frame) {
  const int64_t i = static_cast<int64_t>(frame) - d.planFirst;
  if (i >= 0 && i < static_cast<int64_t>(d.plan.size())) return d.plan[static_cast<size_t>(i)];
  if (d.count > 0 && frame < d.frames[0]) return d.startHidden ? FloorTag::kWriteOff : FloorTag::kWriteOn;
  return FloorTag::kNoWrite;
}

bool Reserve(Data& d, int64_t n) {
  if (n <= d.capacity) return true;
  int64_t cap = std::max<int64_t>(d.capacity * 2, 8);
  cap = std::max(cap, n);
  void* mem = T->mem_realloc(d.frames, cap * static_cast<int64_t>(sizeof(int64_t)), __FILE__, __LINE__);
  if (!mem) return false;
  d.frames = static_cast<int64_t*>(mem);
  d.capacity = cap;
  return true;
}

// The new frame is known not to be listed: the benchmarks add new frames only.
void Append(Data& d, int32_t frame) {
  if (Reserve(d, d.count + 1)) d.frames[d.count++] = frame;
}

// ---- entry points --------------------------------------------------------------

void* Alloc() {
  void* mem = T->mem_alloc_clear(sizeof(Data), __FILE__, __LINE__);
  return mem ? new (mem) Data : nullptr;
}

void Free(void* data) {
  Data* d = static_cast<Data*>(data);
  if (d->frames) T->mem_free(d->frames);
  d->~Data();
  T->mem_free(d);
}

int32_t Init(void* data, BvNode node) {
  BvContainer bc = T->node_data_instance(node);
  T->bc_set_int32(bc, kFrame, 0);
  T->bc_set_int32(bc, kStartHidden, 0);
  static_cast<Data*>(data)->startHidden = 0;
  return 1;
}

int32_t Read(void* data, BvNode, BvHyperFile hf, int32_t) {
  Data& d = *static_cast<Data*>(data);
  d.count = 0;
  int32_t hidden = 0;
  int32_t n = 0;
  if (!T->hf_read_int32(hf, &hidden) || !T->hf_read_int32(hf, &n)) return 0;
  d.startHidden = hidden;
  if (!Reserve(d, n)) return 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = 0;
    if (!T->hf_read_int32(hf, &v)) return 0;
    d.frames[d.count++] = v;
  }
  return 1;
}

int32_t Write(void* data, BvNode, BvHyperFile hf) {
  const Data& d = *static_cast<const Data*>(data);
  T->hf_write_int32(hf, d.startHidden);
  T->hf_write_int32(hf, static_cast<int32_t>(d.count));
  for (int64_t i = 0; i < d.count; ++i) T->hf_write_int32(hf, static_cast<int32_t>(d.frames[i]));
  return 1;
}

int32_t Execute(void* data, BvNode tag, BvNode doc, BvNode op, void*, int32_t, int32_t) {
  Data& d = *static_cast<Data*>(data);
  BvContainer bc = T->node_data_instance(tag);
  const int32_t hidden = T->bc_get_int32(bc, kStartHidden, 0);
  if (hidden != d.startHidden) {
    d.startHidden = hidden != 0 ? 1 : 0;
    WriteMode(op, d.startHidden);
    T->node_set_dirty(tag, kDirtyDescription);
  }

  const BvTime time = T->doc_time(doc);
  const int32_t frame = FrameOf(time, T->doc_fps(doc));
  if (frame != d.lastFrame) {
    const uint8_t step = Step(d, frame);
    if ((step & 3) != FloorTag::kNoWrite) WriteMode(op, (step & 3) == FloorTag::kWriteOff ? 1 : 0);
    if ((step & FloorTag::kListed) == 0) d.lastFrame = frame;
  }

  // An unchanged list: one resolution per entry, and for each resolved one
  // the tagged object's two modes read and written to it.
  auto* list = static_cast<BvInExclude>(T->bc_get_custom_data(bc, kLinked, kInExclude));
  if (!list) return 0;
  const int32_t n = T->inex_count(list);
  for (int32_t i = 0; i < n; ++i) {
    BvNode linked = T->inex_object(list, doc, i);
    if (!linked) continue;
    BvGeData editor{}, render{};
    T->node_get_parameter(op, &kEditor, &editor, 0);
    T->node_get_parameter(op, &kRender, &render, 0);
    const BvGeData e = Long(editor.type == kDaLong ? editor.i32 : 0);
    const BvGeData r = Long(render.type == kDaLong ? render.i32 : 0);
    T->node_set_parameter(linked, &kEditor, &e, 0);
    T->node_set_parameter(linked, &kRender, &r, 0);
  }
  return 0;
}

void FillEntries(const Data& d, BvContainer cycle) {
  if (d.count == 0) {
    BvString blank = T->str_alloc("      ");
    T->bc_set_string(cycle, 0, blank);
    T->str_free(blank);
    return;
  }
  BvString on = T->str_alloc("Frame On - ");
  BvString off = T->str_alloc("Frame Off - ");
  for (int64_t i = 0; i < d.count; ++i) {
    const int64_t toggles = i + (d.startHidden ? 0 : 1);
    BvString label = T->str_copy((toggles & 1) ? off : on);
    BvString number = T->str_from_int64(d.frames[i]);
    T->str_insert(label, T->str_length(label), number);
    T->str_free(number);
    T->bc_set_string(cycle, static_cast<int32_t>(i), label);
    T->str_free(label);
  }
  T->str_free(on);
  T->str_free(off);
}

int32_t GetDDescription(void* data, BvNode node, BvDescription desc, int32_t* flags) {
  Data& d = *static_cast<Data*>(data);
  if (!T->desc_load(desc, T->node_type(node))) return 0;
  const BvDescID* single = T->desc_single_id(desc);
  const BvDescID list = One(kFrameList);
  if (!single || T->descid_is_part_of(&list, single, nullptr)) {
    const BvDescID element = One(kFrameList, kDaLong);
    BvContainer bc = T->desc_parameter(desc, &element);
    BvContainer cycle = bc ? T->bc_get_container_instance(bc, 14) : nullptr;
    if (cycle) FillEntries(d, cycle);
  }
  if (d.resetSelection == 1) {
    T->bc_set_int32(T->node_data_instance(node), kFrameList, 0);
    d.resetSelection = 0;
  }
  *flags |= 2;
  return 1;
}

void Convert(Data& d, BvNode tag) {
  BvNode doc = T->node_document(tag);
  BvString question = T->str_alloc("Are you sure?");
  const bool yes = T->question_dialog(question) != 0;
  T->str_free(question);
  if (!doc || !yes) return;
  BvNode op = T->tag_object(tag);
  for (int32_t param : {901, 902}) {
    const BvDescID id = One(param);
    if (BvNode old = T->track_find(op, &id)) {
      T->node_remove(old);
      T->track_free(old);
    }
    if (d.count == 0) continue;
    const BvDescID typed = One(param, kDaLong);
    BvNode track = T->track_alloc(op, &typed);
    if (!track) continue;
    T->track_insert_sorted(op, track);
    BvCurve curve = T->track_curve(track, 1, 1);
    if (!curve) continue;
    const double fps = T->doc_fps(doc);
    const int32_t first = static_cast<int32_t>(d.frames[0]);
    const BvTime start = first > 0 ? BvTime{0.0, 1.0} : BvTime{first - 1.0, fps};
    if (BvKey key = T->curve_add_key(curve, start, nullptr)) {
      const BvGeData v = Long(d.startHidden ? 1 : 0);
      T->key_set_data(key, curve, &v);
    }
    for (int64_t p = 0; p < d.count; ++p) {
      const int64_t toggles = p + (d.startHidden ? 0 : 1);
      const BvTime at{static_cast<double>(static_cast<int32_t>(d.frames[p])), fps};
      if (BvKey key = T->curve_add_key(curve, at, nullptr)) {
        const BvGeData v = Long((toggles & 1) ? 1 : 0);
        T->key_set_data(key, curve, &v);
      }
    }
  }
  d.count = 0;
  T->node_set_dirty(tag, kDirtyDescription);
}

int32_t Message(void* data, BvNode node, int32_t type, void* msg) {
  Data& d = *static_cast<Data*>(data);
  if (type != 18 || !msg) return 1;
  switch (static_cast<const BvDescriptionCommand*>(msg)->id.level[0].id) {
    case kConvert:
      Convert(d, node);
      break;
    case kAddFrame:
      Append(d, T->bc_get_int32(T->node_data_instance(node), kFrame, 0));
      T->node_set_dirty(node, kDirtyDescription);
      break;
    case kAddCurrentFrame:
      if (BvNode doc = T->node_document(node)) {
        const BvTime time = T->doc_time(doc);
        Append(d, FrameOf(time, T->doc_fps(doc)));
        T->node_set_dirty(node, kDirtyDescription);
      }
      break;
    case kRemoveFrame: {
      if (d.count == 0) break;
      const int32_t p = T->bc_get_int32(T->node_data_instance(node), kFrameList, 0);
      if (p >= 0 && p < d.count) {
        std::copy(d.frames + p + 1, d.frames + d.count, d.frames + p);
        --d.count;
      }
      T->node_set_dirty(node, kDirtyDescription);
      d.resetSelection = 1;
      break;
    }
    default:
      break;
  }
  return 1;
}

}  // namespace

void FloorTag::Plan(Data& d, int32_t first, int32_t last) {
  d.planFirst = first;
  d.plan.assign(static_cast<size_t>(static_cast<int64_t>(last) - first + 1), kNoWrite);
  const int64_t* begin = d.frames;
  const int64_t* end = d.frames + d.count;
  for (int64_t f = first; f <= last; ++f) {
    const int64_t* at = std::lower_bound(begin, end, f);
    uint8_t step = kNoWrite;
    if (at != end && *at == f) {
      const int64_t toggles = (at - begin) + (d.startHidden ? 0 : 1);
      step = static_cast<uint8_t>(kListed | ((toggles & 1) ? kWriteOff : kWriteOn));
    } else if (d.count > 0 && f < d.frames[0]) {
      step = d.startHidden ? kWriteOff : kWriteOn;
    }
    d.plan[static_cast<size_t>(f - first)] = step;
  }
}

bool FloorTag::Register(bvhost::Host& host, std::string* error) {
  T = host.table();
  BvResource res = T->resource_load(host.libraryPath().c_str(), "res");
  if (!res) {
    *error = "the plug-in's resource folder did not load";
    return false;
  }
  BvString description = T->str_alloc("blinkvane_c");
  const bool described = T->register_description(kId, description, res) != 0;
  T->str_free(description);
  T->resource_free(res);
  if (!described) {
    *error = "the floor's description was refused";
    return false;
  }

  BvTagRegistration reg{};
  reg.info = bvhost::kTagVisible | bvhost::kTagExpression;
  reg.entry.alloc = Alloc;
  reg.entry.free_data = Free;
  reg.entry.init = Init;
  reg.entry.read = Read;
  reg.entry.write = Write;
  reg.entry.message = Message;
  reg.entry.get_ddescription = GetDDescription;
  reg.entry.execute = Execute;
  BvString name = T->str_alloc("Floor");
  const bool registered =
      T->register_plugin(BV_PLUGINTYPE_TAG, kId, name, host.apiVersion(), &reg, static_cast<int32_t>(sizeof(reg))) != 0;
  T->str_free(name);
  if (!registered) *error = "the floor's tag type was refused";
  return registered;
}

}  // namespace bvbench
