#include "cases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "bench_env.h"
#include "files/scene_file.h"
#include "floor_tag.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

namespace bvbench {

namespace {

using benchmark::State;
using Clock = std::chrono::steady_clock;

const std::vector<CaseInfo> kCases = {
    {"eval_unlisted", "evaluation, unlisted frame", "", "evaluation", false},
    {"eval_listed", "evaluation, listed frame while playing forward", "frames listed", "evaluation", false},
    {"eval_jumping", "evaluation, jumping between listed frames", "frames listed", "evaluation", false},
    {"eval_exact_unlisted", "evaluation, exact at every frame, unlisted frame", "", "evaluation", false},
    {"eval_exact_jumping", "evaluation, exact at every frame, jumping between unlisted frames", "frames listed",
     "evaluation", false},
    {"eval_repeat_playing", "evaluation, repeat every 2n frames, playing forward over ten periods", "frames listed",
     "evaluation", false},
    {"eval_repeat_jumping", "evaluation, repeat every 2n frames, jumping over ten periods", "frames listed",
     "evaluation", false},
    {"eval_linked", "evaluation, linked objects", "linked objects", "linked object", true},
    {"eval_chase", "evaluation, linked objects chasing 3 frames apart, playing forward", "linked objects",
     "linked object", true},
    {"document_play", "document playing", "tagged objects", "tag", true},
    {"description", "description build", "frames listed", "entry", true},
    {"record_write", "tag record write", "frames listed", "frame", true},
    {"record_read", "tag record read", "frames listed", "frame", true},
    {"scene_save", "scene save", "frames listed", "frame", true},
    {"scene_load", "scene load", "frames listed", "frame", true},
    {"add_end", "add command, past the last frame", "frames listed", "command", false},
    {"add", "add command, inside the list", "frames listed", "command", false},
    {"convert", "conversion to keys", "frames listed", "frame", true},
    {"playback", "playing forward: the tag, and its converted keys played by the host", "frames listed", "frame", false,
     true},
};

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What reading the clock twice costs, taken off operations timed one by one.
double ClockOverhead() {
  static const double overhead = [] {
    std::vector<double> samples(1001);
    for (double& s : samples) {
      const auto t0 = Clock::now();
      s = Seconds(t0, Clock::now());
    }
    std::nth_element(samples.begin(), samples.begin() + 500, samples.end());
    return samples[500];
  }();
  return overhead;
}

// One side of a case: Run() is the operation timed; Restore() (not timed)
// puts back what Run() used up, for cases whose kRestores is true. A side
// that could not be set up as the case needs says why in `error`.
template <class Self, bool Restores = false>
struct Subject {
  static constexpr bool kRestores = Restores;
  void Restore() {}
  // The host calls and allocations of one operation, and its time.
  Probe Measure() {
    Self& self = static_cast<Self&>(*this);
    const auto t0 = Clock::now();
    Probe p = ProbeOf([&] { self.Run(); });
    p.seconds = Seconds(t0, Clock::now());
    self.Restore();
    return p;
  }
  const char* error = nullptr;
};

template <class S>
double TimeBatch(S& s, int64_t batch) {
  if constexpr (S::kRestores) {
    double total = 0;
    for (int64_t i = 0; i < batch; ++i) {
      const auto t0 = Clock::now();
      s.Run();
      const auto t1 = Clock::now();
      total += std::max(Seconds(t0, t1) - ClockOverhead(), 0.0);
      s.Restore();
    }
    return total;
  } else {
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < batch; ++i) s.Run();
    return Seconds(t0, Clock::now());
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// A batch lasts at least this long, so that the clock's own cost does not count.
constexpr double kBatchSeconds = 20e-6;
// An operation this slow is measured once per run: its later repetitions
// reuse the counts instead of running it once more only to count it.
constexpr double kSlowSeconds = 10e-3;

// What one case at one size keeps from one repetition to the next.
struct Kept {
  Probe plugin, floor;
  int repetitions = 0;
};

Kept& KeptOf(const std::string& id, int64_t n) {
  static std::map<std::pair<std::string, int64_t>, Kept> kept;
  return kept[{id, n}];
}

// The plug-in and the floor take turns, a batch each, the first one
// alternating.
template <class S>
void Paired(State& st, const std::string& id) {
  const int64_t n = st.range(0);
  S plugin(Side::kPlugin, n);
  S floor(Side::kFloor, n);
  if (const char* error = plugin.error ? plugin.error : floor.error) {
    st.SkipWithError(error);
    return;
  }
  Kept& kept = KeptOf(id, n);
  if (kept.plugin.seconds < kSlowSeconds) {
    kept.plugin = plugin.Measure();
    kept.floor = floor.Measure();
  }
  const Probe& p = kept.plugin;
  const Probe& f = kept.floor;
  int64_t batch = 1;
  if (p.seconds < kBatchSeconds)
    while (batch < 4096 && TimeBatch(plugin, batch) < kBatchSeconds) batch *= 2;

  // A repetition's figure for each side is the median of its batches: a
  // batch that another process interrupted does not move it.
  std::vector<double> pluginTimes, floorTimes;
  // Who goes first alternates between repetitions too: a slow operation is
  // timed once a repetition.
  bool pluginFirst = kept.repetitions++ % 2 == 0;
  for (auto _ : st) {
    double a, b;
    if (pluginFirst) {
      a = TimeBatch(plugin, batch);
      b = TimeBatch(floor, batch);
    } else {
      b = TimeBatch(floor, batch);
      a = TimeBatch(plugin, batch);
    }
    pluginFirst = !pluginFirst;
    st.SetIterationTime(a);
    pluginTimes.push_back(a);
    floorTimes.push_back(b);
  }
  const double ops = static_cast<double>(batch);
  st.counters["batch"] = static_cast<double>(batch);
  st.counters["plugin_ns"] = Median(pluginTimes) / ops * 1e9;
  st.counters["floor_ns"] = Median(floorTimes) / ops * 1e9;
  st.counters["calls"] = p.calls;
  st.counters["floor_calls"] = f.calls;
  st.counters["writes"] = p.writes;
  st.counters["floor_writes"] = f.writes;
  st.counters["allocs"] = p.allocations;
  st.counters["floor_allocs"] = f.allocations;
}

// ---- evaluation ----------------------------------------------------------------

// The time stays on a frame that is not listed: the frame step is skipped.
struct EvalUnlisted : Subject<EvalUnlisted> {
  EvalUnlisted(Side side, int64_t) : s(side) {
    s.Load(0, OddFrames(10));
    s.Plan(4, 4);
    s.Evaluate(4);
    s.Evaluate();
  }
  void Run() { s.Evaluate(); }
  Scene s;
};

// Playing forward over the list: every evaluation at the next listed frame
// (1, 3, 5, ...), round again after the last.
struct EvalListed : Subject<EvalListed> {
  EvalListed(Side side, int64_t count) : s(side), n(count) {
    s.Load(0, OddFrames(n));
    s.Plan(1, static_cast<int32_t>(2 * n - 1));
    Run();
  }
  void Run() {
    k = k + 1 < n ? k + 1 : 0;
    s.Evaluate(static_cast<int32_t>(2 * k + 1));
  }
  Scene s;
  int64_t n;
  int64_t k = 0;
};

// Every evaluation at another listed frame, all over the list: each one a
// lookup that starts afresh.
struct EvalJumping : Subject<EvalJumping> {
  EvalJumping(Side side, int64_t count) : s(side), n(count) {
    s.Load(0, OddFrames(n));
    s.Plan(1, static_cast<int32_t>(2 * n - 1));
    Run();
  }
  void Run() {
    k = (k + 7919) % n;
    s.Evaluate(static_cast<int32_t>(2 * k + 1));
  }
  Scene s;
  int64_t n;
  int64_t k = 0;
};

// With Exact at Every Frame on, the time stays on an unlisted frame after the
// first listed one: nothing more than with the switch off.
struct EvalExactUnlisted : Subject<EvalExactUnlisted> {
  EvalExactUnlisted(Side side, int64_t) : s(side) {
    s.tag->data().SetInt32(param::kExact, 1);
    s.Load(0, OddFrames(10));
    s.Plan(4, 4);
    s.Evaluate(4);
    s.Evaluate();
  }
  void Run() { s.Evaluate(); }
  Scene s;
};

// With the switch on, every evaluation at another unlisted frame, all over
// the list: each one a lookup of the listed frame before it, and a write.
struct EvalExactJumping : Subject<EvalExactJumping> {
  EvalExactJumping(Side side, int64_t count) : s(side), n(count) {
    s.tag->data().SetInt32(param::kExact, 1);
    s.Load(0, OddFrames(n));
    s.Plan(0, static_cast<int32_t>(2 * n));
    Run();
  }
  void Run() {
    k = (k + 7919) % n;
    s.Evaluate(static_cast<int32_t>(2 * k + 2));
  }
  Scene s;
  int64_t n;
  int64_t k = 0;
};

// ---- repeat every ------------------------------------------------------------------

// The odd frames 1 .. 2n - 1 repeating every 2n frames: every odd frame of
// the periods played is listed by a repetition.
constexpr int64_t kRepeatPeriods = 10;

// What the floor is told: the frame step at frames 1 .. 2n * periods, the
// repetitions included (the n-th switch point toggles the start state n
// times, as the typed-in repetitions would).
void PlanRepeating(Scene& s, int64_t n) {
  if (s.side != Side::kFloor) return;
  FloorTag::Data& d = FloorTag::Of(*s.tag);
  const int64_t period = 2 * n;
  d.planFirst = 1;
  d.plan.assign(static_cast<size_t>(period * kRepeatPeriods), FloorTag::kNoWrite);
  for (int64_t f = 1; f <= period * kRepeatPeriods; ++f) {
    const int64_t k = (f - d.frames[0]) / period;
    const int64_t folded = f - k * period;
    const int64_t at = std::lower_bound(d.frames, d.frames + d.count, folded) - d.frames;
    const bool listed = at < d.count && d.frames[at] == folded;
    const int64_t toggles = (listed ? at : at - 1) + k * d.count + (d.startHidden ? 0 : 1);
    const uint8_t mode = (toggles & 1) ? FloorTag::kWriteOff : FloorTag::kWriteOn;
    d.plan[static_cast<size_t>(f - 1)] =
        static_cast<uint8_t>((listed ? (FloorTag::kListed | mode) : 0) | (mode << FloorTag::kExactShift));
  }
}

template <class Self>
struct EvalRepeat : Subject<Self> {
  EvalRepeat(Side side, int64_t count) : s(side), n(count) {
    s.tag->data().SetInt32(BLINKVANE_REPEAT, static_cast<int32_t>(2 * n));
    s.Load(0, OddFrames(n));
    PlanRepeating(s, n);
    static_cast<Self*>(this)->Run();
  }
  void Evaluate() { s.Evaluate(static_cast<int32_t>(2 * j + 1)); }
  Scene s;
  int64_t n;
  int64_t j = 0;  // the j-th odd frame
};

// Every evaluation at the next listed frame, period after period.
struct EvalRepeatPlaying : EvalRepeat<EvalRepeatPlaying> {
  using EvalRepeat::EvalRepeat;
  void Run() {
    j = j + 1 < kRepeatPeriods * n ? j + 1 : 0;
    Evaluate();
  }
};

// Every evaluation at another listed frame of another period.
struct EvalRepeatJumping : EvalRepeat<EvalRepeatJumping> {
  using EvalRepeat::EvalRepeat;
  void Run() {
    j = (j + 7919) % (kRepeatPeriods * n);
    Evaluate();
  }
};

// An unchanged list of linked objects, on an unlisted frame.
struct EvalLinked : Subject<EvalLinked> {
  EvalLinked(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(10));
    s.Link(static_cast<int>(n));
    s.Plan(4, 4);
    s.Evaluate(4);
    s.Evaluate();
  }
  void Run() { s.Evaluate(); }
  Scene s;
};

// Linked objects chasing 3 frames apart over a list of 2,000 odd frames,
// playing forward over frames 3,001 to 4,000: every follower falls inside
// the list, at a listed frame or between two.
constexpr int32_t kChaseDelay = 3;
struct EvalChase : Subject<EvalChase> {
  EvalChase(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(2000));
    s.tag->data().SetInt32(BLINKVANE_LINK_DELAY, kChaseDelay);
    s.Link(static_cast<int>(n));
    s.Plan(0, 4000);
    Run();
    Run();
  }
  void Run() {
    j = j + 1 < 1000 ? j + 1 : 0;
    s.Evaluate(static_cast<int32_t>(3001 + j));
  }
  Scene s;
  int64_t j = 0;
};

// ---- a whole document while playing ----------------------------------------------

constexpr int32_t kCycle = 100;

// Every object carries a tag with ten frames of 0..99 and links one object;
// the time runs 0, 1, ... 99 and round again. Built once per side and size
// and kept for the run, since it is slow to make.
struct PlayingDocument {
  PlayingDocument(Side side, int64_t tags) {
    bvhost::Host& h = Env::host();
    doc = &h.NewDocument(25);
    std::mt19937 rng(7);
    std::vector<int32_t> all(kCycle);
    for (int32_t f = 0; f < kCycle; ++f) all[static_cast<size_t>(f)] = f;
    for (int64_t i = 0; i < tags; ++i) {
      bvhost::Object& op = doc->AddObject("Tagged " + std::to_string(i));
      bvhost::Object& linked = doc->AddObject("Linked " + std::to_string(i));
      bvhost::Tag* tag = h.CreateTag(op, TagTypeOf(side));
      std::shuffle(all.begin(), all.end(), rng);
      h.ReadRecord(*tag, Record(0, std::vector<int32_t>(all.begin(), all.begin() + 10)));
      tag->data().SetInExclude(param::kLinked).Append(&linked);
      if (side == Side::kFloor) {
        FloorTag::Data& d = FloorTag::Of(*tag);
        std::sort(d.frames, d.frames + d.count);
        FloorTag::Plan(d, 0, kCycle - 1);
      }
    }
    // One round to settle, one to count what a frame costs on average.
    for (int32_t f = 0; f < kCycle; ++f) Next();
    probe = ProbeOf([&] { Next(); }, kCycle);
  }
  void Next() {
    frame = (frame + 1) % kCycle;
    doc->SetFrame(frame);
    doc->Execute();
  }

  bvhost::Document* doc = nullptr;
  int32_t frame = 0;
  Probe probe;
};

std::map<std::pair<Side, int64_t>, std::unique_ptr<PlayingDocument>>& PlayingDocuments() {
  static std::map<std::pair<Side, int64_t>, std::unique_ptr<PlayingDocument>> docs;
  return docs;
}

struct DocumentPlay : Subject<DocumentPlay> {
  DocumentPlay(Side side, int64_t tags) {
    auto& slot = PlayingDocuments()[{side, tags}];
    if (!slot) slot = std::make_unique<PlayingDocument>(side, tags);
    p = slot.get();
  }
  void Run() { p->Next(); }
  Probe Measure() { return p->probe; }
  PlayingDocument* p;
};

// ---- description, record and scene file ----------------------------------------------

// Timed: a whole build; not timed: the host's freeing of what it built.
struct Description : Subject<Description, true> {
  Description(Side side, int64_t n) : s(side) { s.Load(0, OddFrames(n)); }
  void Run() { built = Env::host().BuildDescription(*s.tag); }
  void Restore() { built = {}; }
  Scene s;
  bvhost::DescriptionBuild built;
};

struct RecordWrite : Subject<RecordWrite> {
  RecordWrite(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(n));
    Run();
  }
  void Run() {
    bvhost::HyperFile hf;
    s.tag->CallWrite(hf);
    benchmark::DoNotOptimize(hf.values().data());
  }
  Scene s;
};

struct RecordRead : Subject<RecordRead> {
  RecordRead(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(n));
    bvhost::HyperFile written;
    s.tag->CallWrite(written);
    record = written.values();
    Run();
  }
  void Run() {
    bvhost::HyperFile hf(record);
    s.tag->CallRead(hf, 0);
  }
  Scene s;
  std::vector<int32_t> record;
};

std::filesystem::path ScenePath(Side side, int64_t n) {
  static const std::string run = std::to_string(std::random_device()());
  return std::filesystem::temp_directory_path() /
         ("blinkvane-bench-" + run + "-" + SideName(side) + "-" + std::to_string(n) + ".scene");
}

struct SceneSave : Subject<SceneSave> {
  SceneSave(Side side, int64_t n) : s(side), file(ScenePath(side, n)) { s.Load(0, OddFrames(n)); }
  ~SceneSave() { std::filesystem::remove(file); }
  void Run() {
    if (!SaveScene(Env::host(), file, *s.doc).ok) std::abort();
  }
  Scene s;
  std::filesystem::path file;
};

// Timed: the load; not timed: closing what it loaded.
struct SceneLoad : Subject<SceneLoad, true> {
  SceneLoad(Side side, int64_t n) : file(ScenePath(side, n)) {
    Scene s(side);
    s.Load(0, OddFrames(n));
    if (!SaveScene(Env::host(), file, *s.doc).ok) std::abort();
  }
  ~SceneLoad() { std::filesystem::remove(file); }
  void Run() {
    bvhost::SceneLoadResult r = LoadScene(Env::host(), file);
    if (!r.ok || r.damaged) std::abort();
    loaded = r.documents;
  }
  void Restore() {
    for (bvhost::Document* d : loaded) Env::host().CloseDocument(*d);
    loaded.clear();
  }
  std::filesystem::path file;
  std::vector<bvhost::Document*> loaded;
};

// ---- commands ------------------------------------------------------------------------

// Timed: adding a new frame to a list that has been read, as it has after the
// description build that follows every press. Not timed: removing it again,
// so that the list keeps its length.
template <class Self>
struct AddCommand : Subject<Self, true> {
  AddCommand(Side side, int64_t count) : s(side), n(count) {
    s.Load(0, OddFrames(n));
    s.Plan(-1, -1);
    s.Evaluate(-1);
    Run();
    Restore();
  }
  void Run() {
    s.tag->data().SetInt32(param::kFrame, static_cast<Self*>(this)->Next());
    s.Command(param::kAddFrame);
  }
  void Restore() {
    s.tag->data().SetInt32(param::kFrameList, static_cast<int32_t>(n));  // the new frame: last in stored order
    s.Command(param::kRemoveFrame);
  }
  Scene s;
  int64_t n;
};

// Frames past the last one, the usual way a user enters them.
struct AddAtEnd : AddCommand<AddAtEnd> {
  using AddCommand::AddCommand;
  int32_t Next() const { return static_cast<int32_t>(2 * n + 1); }
};

// Even frames are never listed; these fall all over the list.
struct AddInside : AddCommand<AddInside> {
  using AddCommand::AddCommand;
  int32_t Next() {
    k = (k + 7919) % n;
    return static_cast<int32_t>(2 * k);
  }
  int64_t k = 0;
};

// Timed: the confirmed conversion of a tag whose object has no visibility
// tracks yet. Not timed: deleting the tracks it made (so that only one
// side's keys exist at a time) and giving the tag its list back.
struct Convert : Subject<Convert, true> {
  Convert(Side side, int64_t n) : s(side), record(Record(0, OddFrames(n))) { Restore(); }
  ~Convert() { Env::host().questions().Clear(); }
  void Run() { s.Command(param::kConvert); }
  void Restore() {
    for (bvhost::Track* track : s.op->tracks()) Env::host().Delete(*track);
    bvhost::HyperFile hf(record);
    s.tag->CallRead(hf, 0);
    Env::host().questions().QueueAnswer(true);
  }
  Scene s;
  std::vector<int32_t> record;
};

// ---- the tag beside its keys ------------------------------------------------------------

// The user's real alternative to the tag: its list converted to keys, which
// the host plays. Both sides play frame 0, 1, ... 2n and round again, each
// frame as the host evaluates it: its animation pass, then the expression
// tags. Side kPlugin is the tag, side kFloor the keys (the tag gone).
struct Playback : Subject<Playback> {
  Playback(Side side, int64_t n) : s(Side::kPlugin), cycle(2 * n + 1) {
    s.Load(0, OddFrames(n));
    if (side == Side::kFloor) {
      Env::host().questions().QueueAnswer(true);
      s.Command(param::kConvert);
      Env::host().Delete(*s.tag);
      s.tag = nullptr;
      if (s.op->tracks().size() != 2)
        error = "the conversion made no keys";
      else if (!SameAsTheTag(n))
        error = "the keys do not show what the tag shows";
    }
    for (int64_t i = 0; i < cycle; ++i) Run();
  }
  // What a frame asks on average: a round of frames counted.
  Probe Measure() {
    const auto t0 = Clock::now();
    Probe p = ProbeOf([&] { Run(); }, static_cast<int>(cycle));
    p.seconds = Seconds(t0, Clock::now()) / static_cast<double>(cycle);
    return p;
  }
  void Run() {
    frame = frame + 1 < cycle ? frame + 1 : 0;
    s.doc->SetFrame(static_cast<int32_t>(frame));
    s.doc->PlayTracks();
    if (s.tag) s.tag->CallExecute(*s.doc, *s.op);
  }
  // A tag that has played a round shows at every frame of the next what the
  // keys show.
  bool SameAsTheTag(int64_t n) {
    Playback tag(Side::kPlugin, n);
    for (int64_t i = 0; i < cycle; ++i) {
      Run();
      tag.Run();
      if (s.op->editorVisibility() != tag.s.op->editorVisibility() ||
          s.op->renderVisibility() != tag.s.op->renderVisibility())
        return false;
    }
    return true;
  }
  Scene s;
  int64_t cycle;
  int64_t frame = 0;
};

// ---- the cases and their sizes ------------------------------------------------------------

// Sizes of one case run alike: their repetitions and least time per
// repetition (0: the run's own).
struct Group {
  std::vector<int64_t> sizes;
  int repetitions = 0;
  double minTime = 0;
};

// A list case at the usual sizes. An operation on 100,000 frames takes
// milliseconds, so that size runs longer, for enough batches to take a
// median of. Growing cases go on to ten million frames, where an operation
// takes up to seconds: fewer repetitions there, five at a million (each of a
// few operations), three at ten million, where each repetition is a single
// run of the operation on each side (the table marks such rows).
std::vector<Group> ListGroups(Mode mode, bool growing = false) {
  if (mode == Mode::kSmoke) return {{{10, 100}}};
  if (mode == Mode::kInstructions) return {{{10, 100, 1000, 10000, 100000}}};
  std::vector<Group> groups = {{{10, 100, 1000, 10000}}, {{100000}, 0, 0.2}};
  if (growing) {
    groups.push_back({{1000000}, 5, 0.5});
    groups.push_back({{10000000}, 3});
  }
  return groups;
}

// Every case with its sizes, handed to v.Add<Subject>(id, groups).
template <class V>
void EachCase(V& v, Mode mode) {
  const bool smoke = mode == Mode::kSmoke;
  const std::vector<int64_t> sizes =
      smoke ? std::vector<int64_t>{10, 100} : std::vector<int64_t>{10, 100, 1000, 10000, 100000};
  const std::vector<int64_t> linked = smoke ? std::vector<int64_t>{0, 10} : std::vector<int64_t>{0, 1, 10, 100, 1000};
  const std::vector<int64_t> chasing = smoke ? std::vector<int64_t>{1, 10} : std::vector<int64_t>{1, 10, 100, 1000};
  std::vector<Group> listed = {{sizes}};
  // An evaluation takes nanoseconds, so the long lists get the usual
  // repetitions: only their setup is slow.
  if (mode == Mode::kTimed) listed.push_back({{1000000, 10000000}});
  const int64_t documentTags = mode == Mode::kTimed ? 10000 : (smoke ? 100 : 1000);
  v.template Add<EvalUnlisted>("eval_unlisted", {{{1}}});
  v.template Add<EvalListed>("eval_listed", listed);
  v.template Add<EvalJumping>("eval_jumping", {{sizes}});
  v.template Add<EvalExactUnlisted>("eval_exact_unlisted", {{{1}}});
  v.template Add<EvalExactJumping>("eval_exact_jumping", {{sizes}});
  v.template Add<EvalRepeatPlaying>("eval_repeat_playing", {{sizes}});
  v.template Add<EvalRepeatJumping>("eval_repeat_jumping", {{sizes}});
  v.template Add<EvalLinked>("eval_linked", {{linked}});
  v.template Add<EvalChase>("eval_chase", {{chasing}});
  v.template Add<DocumentPlay>("document_play", {{{documentTags}}});
  v.template Add<Description>("description", ListGroups(mode, true));
  v.template Add<RecordWrite>("record_write", ListGroups(mode));
  v.template Add<RecordRead>("record_read", ListGroups(mode));
  v.template Add<SceneSave>("scene_save", ListGroups(mode));
  v.template Add<SceneLoad>("scene_load", ListGroups(mode, true));
  v.template Add<AddAtEnd>("add_end", {{sizes}});
  v.template Add<AddInside>("add", {{sizes}});
  v.template Add<Convert>("convert", ListGroups(mode, true));
  v.template Add<Playback>("playback", {{sizes}});
}

struct Registering {
  template <class S>
  void Add(const std::string& id, const std::vector<Group>& groups) {
    for (const Group& g : groups) {
      benchmark::internal::Benchmark* b =
          benchmark::RegisterBenchmark(id.c_str(), [id](State& st) { Paired<S>(st, id); });
      b->Unit(benchmark::kNanosecond)->UseManualTime();
      for (int64_t n : g.sizes) b->Arg(n);
      if (g.repetitions > 0) b->Repetitions(g.repetitions);
      if (g.minTime > 0) b->MinTime(g.minTime);
    }
  }
};

// Under callgrind: each side's operations counted apart, one dump each,
// named "<id>/<n>/<side>/<operations>". Outside callgrind the requests do
// nothing.
struct Counting {
  template <class S>
  void Add(const std::string& id, const std::vector<Group>& groups) {
    const auto info = std::find_if(kCases.begin(), kCases.end(), [&](const CaseInfo& c) { return c.id == id; });
    for (const Group& g : groups)
      for (int64_t n : g.sizes)
        for (Side side : {Side::kPlugin, Side::kFloor}) {
          // Enough operations to average over the places they fall on, for
          // the operations that are short.
          const int ops = info->perN ? static_cast<int>(std::max<int64_t>(1, 1000 / std::max<int64_t>(n, 1))) : 100;
          if (!Count<S>(id, n, side, ops)) ok = false;
        }
  }

  template <class S>
  bool Count(const std::string& id, int64_t n, Side side, int ops) {
    S s(side, n);
    if (s.error) {
      std::cerr << id << "/" << n << " " << SideName(side) << ": " << s.error << "\n";
      return false;
    }
    // Once through first, so that nothing done the first time only is counted.
    for (int i = 0; i < 2; ++i) {
      s.Run();
      if constexpr (S::kRestores) s.Restore();
    }
    if constexpr (S::kRestores) {
      for (int i = 0; i < ops; ++i) {
        CALLGRIND_TOGGLE_COLLECT;
        s.Run();
        CALLGRIND_TOGGLE_COLLECT;
        s.Restore();
      }
    } else {
      CALLGRIND_TOGGLE_COLLECT;
      for (int i = 0; i < ops; ++i) s.Run();
      CALLGRIND_TOGGLE_COLLECT;
    }
    const std::string label = id + "/" + std::to_string(n) + "/" + SideName(side) + "/" + std::to_string(ops);
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    return true;
  }

  bool ok = true;
};

}  // namespace

const std::vector<CaseInfo>& Cases() { return kCases; }

void RegisterCases(bool smoke) {
  Registering r;
  EachCase(r, smoke ? Mode::kSmoke : Mode::kTimed);
}

bool CountInstructions(bool smoke) {
  Counting c;
  EachCase(c, smoke ? Mode::kSmoke : Mode::kInstructions);
  return c.ok;
}

void CloseCachedDocuments() {
  for (auto& entry : PlayingDocuments())
    if (entry.second) Env::host().CloseDocument(*entry.second->doc);
  PlayingDocuments().clear();
}

}  // namespace bvbench
