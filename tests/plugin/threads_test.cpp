// Documents evaluated on several threads at once, as a host renders one
// document while the user scrubs another: each thread builds its document,
// saves and loads it, and plays it for thousands of frames with edits on the
// way (start states switched, frames added, linked objects deleted and new
// ones put in their place). Every document must show at every frame what it
// shows when it is played alone. Run under the thread sanitiser, this is
// also the test that the host's shared state is locked and that the plug-in
// shares nothing mutable between tags.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/doc_time.h"
#include "fixture.h"

namespace bvtest {
namespace {

constexpr int kThreads = 8;

// What one document is made of and what is done to it, drawn from a seed.
struct TagPlan {
  std::string object;
  int32_t startHidden = 0;
  std::vector<int32_t> frames;
  std::vector<std::string> links;
};
struct TrackPlan {
  std::string object;
  int32_t parameter = 0;
  std::vector<std::pair<int32_t, int32_t>> keys;  // frame, mode
};
struct Plan {
  uint32_t seed = 0;
  int32_t fps = 25;
  int frames = 0;
  std::vector<std::string> objects;
  std::vector<TagPlan> tags;
  std::vector<TrackPlan> tracks;
};

Plan PlanOf(uint32_t seed, int frames) {
  std::mt19937 rng(seed);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  Plan p;
  p.seed = seed;
  p.frames = frames;
  p.fps = std::vector<int32_t>{24, 25, 30}[static_cast<size_t>(below(3))];
  const int objects = 12 + below(9);
  for (int i = 0; i < objects; ++i) p.objects.push_back("O" + std::to_string(i));
  const int tags = 6 + below(5);
  for (int i = 0; i < tags; ++i) {
    TagPlan t;
    t.object = p.objects[static_cast<size_t>(i)];
    t.startHidden = below(2);
    const int count = below(30);
    for (int k = 0; k < count; ++k) t.frames.push_back(below(330) - 10);
    for (int k = 1 + below(3); k > 0; --k) t.links.push_back(p.objects[static_cast<size_t>(below(objects))]);
    p.tags.push_back(t);
  }
  // Tracks on untagged objects, and one on a tagged one, which its tag
  // overrides at the frames it writes.
  for (int i = 0; i < 4; ++i) {
    TrackPlan t;
    t.object = p.objects[static_cast<size_t>(i == 0 ? 0 : tags + below(objects - tags))];
    t.parameter = below(2) ? BV_ID_BASEOBJECT_VISIBILITY_EDITOR : BV_ID_BASEOBJECT_VISIBILITY_RENDER;
    for (int k = 0, f = below(20); k < 6; ++k, f += 1 + below(60)) t.keys.emplace_back(f, below(3));
    p.tracks.push_back(t);
  }
  return p;
}

uint64_t Mix(uint64_t h, int64_t v) { return (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; }

struct Played {
  std::vector<uint64_t> shown;  // per frame: what every object shows
  int tagRuns = 0;
  int replaced = 0;
  bool loaded = false;
};

bvhost::Tag* TagOn(bvhost::Document& doc, const std::string& name) {
  bvhost::Object* op = doc.FindObject(name);
  return op ? op->FindTag(kTagId) : nullptr;
}

// Builds the document, saves it and plays what loads back, edits included.
Played Play(bvhost::Host& host, const Plan& p, const std::filesystem::path& file) {
  Played out;
  bvhost::Document* doc = &host.NewDocument(p.fps);
  for (const std::string& name : p.objects) doc->AddObject(name);
  for (const TagPlan& t : p.tags) {
    bvhost::Tag* tag = host.CreateTag(*doc->FindObject(t.object), kTagId);
    if (!tag) {
      ADD_FAILURE() << "no tag on " << t.object;
      return out;
    }
    std::vector<int32_t> record{t.startHidden, static_cast<int32_t>(t.frames.size())};
    record.insert(record.end(), t.frames.begin(), t.frames.end());
    host.ReadRecord(*tag, record);
    tag->data().SetInt32(kStartHidden, t.startHidden);
    bvhost::InExcludeList& list = tag->data().SetInExclude(kLinked);
    for (const std::string& name : t.links) list.Append(doc->FindObject(name));
  }
  for (const TrackPlan& t : p.tracks) {
    bvhost::Track& track = host.AllocTrack(bvhost::MakeDescId(t.parameter, BV_DTYPE_LONG));
    bvhost::Curve& curve = track.CreateCurve();
    for (const auto& [frame, mode] : t.keys)
      curve.AddKey(bvhost::TimeOfFrame(frame, p.fps))->SetValue(bvhost::MakeInt32(mode));
    host.InsertTrackSorted(*doc->FindObject(t.object), track);
  }

  const bool saved = SaveScene(host, file, *doc).ok;
  host.CloseDocument(*doc);
  const bvhost::SceneLoadResult loaded = LoadScene(host, file);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (!saved || !loaded.ok || loaded.documents.size() != 1 || loaded.damaged) {
    ADD_FAILURE() << "seed " << p.seed << ": the scene did not save and load whole: " << loaded.error;
    for (bvhost::Document* d : loaded.documents) host.CloseDocument(*d);
    return out;
  }
  out.loaded = true;
  doc = loaded.documents.front();

  std::mt19937 rng(p.seed ^ 0x5eedu);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int made = 0;
  int32_t frame = 0;
  for (int step = 0; step < p.frames; ++step) {
    const int roll = below(100);
    frame = roll < 85 ? frame + 1 : roll < 95 ? below(340) - 20 : frame - 1;
    if (step % 97 == 96) {
      const TagPlan& t = p.tags[static_cast<size_t>(below(static_cast<int>(p.tags.size())))];
      bvhost::Tag* tag = TagOn(*doc, t.object);
      switch (below(3)) {
        case 0:
          if (tag) tag->data().SetInt32(kStartHidden, 1 - tag->data().GetInt32(kStartHidden));
          break;
        case 1:
          if (tag) host.PressButton(*tag, kAddCurrentFrame);
          break;
        case 2: {
          // A linked object deleted and a new one put in its place at once:
          // the new one gets the deleted one's handle.
          bvhost::InExcludeList* list = tag ? tag->data().GetInExclude(kLinked) : nullptr;
          if (!list || list->count() == 0) break;
          const int32_t at = below(list->count());
          bvhost::Object* gone = list->Resolve(at, doc);
          if (!gone || gone->FindTag(kTagId) || gone == tag->object()) break;
          host.Delete(*gone);
          list->Set(at, &doc->AddObject("New" + std::to_string(made++)));
          ++out.replaced;
          break;
        }
      }
    }
    doc->SetFrame(frame);
    out.tagRuns += doc->Execute();
    uint64_t h = 14695981039346656037ull;
    for (const bvhost::Object* op : doc->objects()) h = Mix(Mix(h, op->editorVisibility()), op->renderVisibility());
    out.shown.push_back(h);
  }
  host.CloseDocument(*doc);
  return out;
}

class ThreadsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(host->Boot().ok());
  }
};

TEST_F(ThreadsTest, EachDocumentShowsWhatItShowsAlone) {
  const int documents = config().threadedDocuments;
  const int frames = config().threadedFrames;
  const uint32_t seed = std::random_device{}();
  std::vector<Plan> plans;
  std::vector<std::filesystem::path> files;
  for (int d = 0; d < documents; ++d) {
    plans.push_back(PlanOf(seed + static_cast<uint32_t>(d), frames));
    files.push_back(TempPath("bvthreads-" + std::to_string(d)));
  }

  std::vector<Played> together(static_cast<size_t>(documents));
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&] {
      for (int d; (d = next++) < documents;)
        together[static_cast<size_t>(d)] = Play(*host, plans[static_cast<size_t>(d)], files[static_cast<size_t>(d)]);
    });
  for (std::thread& t : pool) t.join();

  int same = 0, tagRuns = 0, replaced = 0, loads = 0;
  for (int d = 0; d < documents; ++d) {
    const Played alone = Play(*host, plans[static_cast<size_t>(d)], files[static_cast<size_t>(d)]);
    const Played& t = together[static_cast<size_t>(d)];
    tagRuns += t.tagRuns;
    replaced += t.replaced;
    loads += t.loaded ? 1 : 0;
    const auto differs = std::mismatch(t.shown.begin(), t.shown.end(), alone.shown.begin(), alone.shown.end());
    if (t.shown.size() == static_cast<size_t>(frames) && differs.first == t.shown.end())
      ++same;
    else
      ADD_FAILURE() << "document " << d << " (seed " << plans[static_cast<size_t>(d)].seed
                    << ") shows something else on a thread than alone, from step " << (differs.first - t.shown.begin());
  }
  std::printf(
      "threads: %d documents on %d threads, %d frames each, %d tag evaluations, %d scene loads, "
      "%d linked objects replaced; %d of %d documents as evaluated alone\n",
      documents, kThreads, frames, tagRuns, loads, replaced, same, documents);
  EXPECT_EQ(same, documents);
  EXPECT_TRUE(host->misuses().empty()) << host->misuses().front();
}

}  // namespace
}  // namespace bvtest
