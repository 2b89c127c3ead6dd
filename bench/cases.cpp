#include "cases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "bench_env.h"
#include "floor_tag.h"

namespace bvbench {

namespace {

using benchmark::State;
using Clock = std::chrono::steady_clock;

const std::vector<CaseInfo> kCases = {
    {"eval_unlisted", "evaluation, unlisted frame", "", "evaluation", false},
    {"eval_listed", "evaluation, listed frame", "frames listed", "evaluation", false},
    {"eval_jumping", "evaluation, jumping between listed frames", "frames listed", "evaluation", false},
    {"eval_exact_unlisted", "evaluation, exact at every frame, unlisted frame", "", "evaluation", false},
    {"eval_exact_jumping", "evaluation, exact at every frame, jumping between unlisted frames", "frames listed",
     "evaluation", false},
    {"eval_linked", "evaluation, linked objects", "linked objects", "linked object", true},
    {"document_play", "document playing", "tagged objects", "tag", true},
    {"description", "description build", "frames listed", "entry", true},
    {"record_write", "tag record write", "frames listed", "frame", true},
    {"record_read", "tag record read", "frames listed", "frame", true},
    {"scene_save", "scene save", "frames listed", "frame", true},
    {"scene_load", "scene load", "frames listed", "frame", true},
    {"add", "add command", "frames listed", "command", false},
    {"convert", "conversion to keys", "frames listed", "frame", true},
};

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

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
// puts back what Run() used up, for cases whose kRestores is true.
template <class Self, bool Restores = false>
struct Subject {
  static constexpr bool kRestores = Restores;
  void Restore() {}
  // The host calls and allocations of one operation.
  Probe Measure() {
    Self& self = static_cast<Self&>(*this);
    const Probe p = ProbeOf([&] { self.Run(); });
    self.Restore();
    return p;
  }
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

// The plug-in and the floor take turns, a batch each (of at least 20 µs, so
// the clock's own cost does not count), the first one alternating.
template <class S>
void Paired(State& st) {
  const int64_t n = st.range(0);
  S plugin(Side::kPlugin, n);
  S floor(Side::kFloor, n);
  const Probe p = plugin.Measure();
  const Probe f = floor.Measure();
  int64_t batch = 1;
  while (batch < 4096 && TimeBatch(plugin, batch) < 20e-6) batch *= 2;

  double pluginTime = 0, floorTime = 0;
  bool pluginFirst = true;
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
    pluginTime += a;
    floorTime += b;
  }
  const double ops = static_cast<double>(st.iterations()) * static_cast<double>(batch);
  st.counters["batch"] = static_cast<double>(batch);
  st.counters["floor_ns"] = floorTime / ops * 1e9;
  st.counters["ratio"] = floorTime > 0 ? pluginTime / floorTime : 0;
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

// The time stays on a listed frame, which is looked up and written each time.
struct EvalListed : Subject<EvalListed> {
  EvalListed(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(n));
    const int32_t frame = static_cast<int32_t>(2 * (n / 2) + 1);
    s.Plan(frame, frame);
    s.Evaluate(frame);
    s.Evaluate();
  }
  void Run() { s.Evaluate(); }
  Scene s;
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

struct Description : Subject<Description> {
  Description(Side side, int64_t n) : s(side) {
    s.Load(0, OddFrames(n));
    Run();  // the one sort
  }
  void Run() { benchmark::DoNotOptimize(Env::host().BuildDescription(*s.tag)); }
  Scene s;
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
    if (!Env::host().SaveScene(file, *s.doc).ok) std::abort();
  }
  Scene s;
  std::filesystem::path file;
};

// Timed: the load; not timed: closing what it loaded.
struct SceneLoad : Subject<SceneLoad, true> {
  SceneLoad(Side side, int64_t n) : file(ScenePath(side, n)) {
    Scene s(side);
    s.Load(0, OddFrames(n));
    if (!Env::host().SaveScene(file, *s.doc).ok) std::abort();
  }
  ~SceneLoad() { std::filesystem::remove(file); }
  void Run() {
    bvhost::SceneLoadResult r = Env::host().LoadScene(file);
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
struct AddCommand : Subject<AddCommand, true> {
  AddCommand(Side side, int64_t count) : s(side), n(count) {
    s.Load(0, OddFrames(n));
    s.Plan(-1, -1);
    s.Evaluate(-1);
    Run();
    Restore();
  }
  void Run() {
    // Even frames are never listed; these fall all over the list.
    k = (k + 7919) % n;
    s.tag->data().SetInt32(param::kFrame, static_cast<int32_t>(2 * k));
    s.Command(param::kAddFrame);
  }
  void Restore() {
    s.tag->data().SetInt32(param::kFrameList, static_cast<int32_t>(n));  // the new frame: last in stored order
    s.Command(param::kRemoveFrame);
  }
  Scene s;
  int64_t n;
  int64_t k = 0;
};

// Timed: the confirmed conversion, which also replaces the tracks of the
// previous one. Not timed: giving the tag its list back.
struct Convert : Subject<Convert, true> {
  Convert(Side side, int64_t n) : s(side) {
    std::vector<int32_t> frames = OddFrames(n);
    std::sort(frames.begin(), frames.end());
    record = Record(0, frames);
    Restore();
    Run();
    Restore();
  }
  ~Convert() { Env::host().questions().Clear(); }
  void Run() { s.Command(param::kConvert); }
  void Restore() {
    bvhost::HyperFile hf(record);
    s.tag->CallRead(hf, 0);
    Env::host().questions().QueueAnswer(true);
  }
  Scene s;
  std::vector<int32_t> record;
};

// ---- registration ----------------------------------------------------------------------

template <class S>
void Register(const char* id, const std::vector<int64_t>& sizes) {
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(id, Paired<S>);
  b->Unit(benchmark::kNanosecond)->UseManualTime();
  for (int64_t n : sizes) b->Arg(n);
}

}  // namespace

const std::vector<CaseInfo>& Cases() { return kCases; }

void RegisterCases(bool smoke) {
  const std::vector<int64_t> sizes = smoke ? std::vector<int64_t>{10, 100}
                                           : std::vector<int64_t>{10, 100, 1000, 10000, 100000};
  const std::vector<int64_t> linked = smoke ? std::vector<int64_t>{0, 10} : std::vector<int64_t>{0, 1, 10, 100, 1000};
  Register<EvalUnlisted>("eval_unlisted", {1});
  Register<EvalListed>("eval_listed", sizes);
  Register<EvalJumping>("eval_jumping", sizes);
  Register<EvalExactUnlisted>("eval_exact_unlisted", {1});
  Register<EvalExactJumping>("eval_exact_jumping", sizes);
  Register<EvalLinked>("eval_linked", linked);
  Register<DocumentPlay>("document_play", {smoke ? 100 : 10000});
  Register<Description>("description", sizes);
  Register<RecordWrite>("record_write", sizes);
  Register<RecordRead>("record_read", sizes);
  Register<SceneSave>("scene_save", sizes);
  Register<SceneLoad>("scene_load", sizes);
  Register<AddCommand>("add", sizes);
  Register<Convert>("convert", sizes);
}

void CloseCachedDocuments() {
  for (auto& entry : PlayingDocuments())
    if (entry.second) Env::host().CloseDocument(*entry.second->doc);
  PlayingDocuments().clear();
}

}  // namespace bvbench
