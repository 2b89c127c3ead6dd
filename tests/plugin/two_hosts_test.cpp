// Two hosts in one process, each with its own instance of the library (a
// copy of it, since one instance keeps one host's table), driven in turns.
// Each must see exactly what it sees alone: the same visibility, drop-downs,
// records, console, questions, tracks, and calls and memory of its own.
#include <functional>
#include <sstream>

#include "fixture.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;
using bvhost::Host;

// One host with the plug-in started, a document, a tagged cube and a lamp
// linked to the tag.
struct Side {
  std::unique_ptr<Host> host;
  bvhost::Document* doc = nullptr;
  bvhost::Object* cube = nullptr;
  bvhost::Object* lamp = nullptr;
  bvhost::Tag* tag = nullptr;
  fs::path scene;

  explicit Side(const fs::path& library) : host(std::make_unique<Host>(config().apiVersion)), scene(TempPath("bvtwo")) {
    std::string error;
    EXPECT_TRUE(host->OpenLibrary(library, &error)) << error;
    EXPECT_TRUE(host->Boot().ok());
    doc = &host->NewDocument(25);
    cube = &doc->AddObject("Cube");
    lamp = &doc->AddObject("Lamp");
    tag = host->CreateTag(*cube, kTagId, &error);
    EXPECT_NE(tag, nullptr) << error;
    if (tag) tag->data().SetInExclude(kLinked).Append(lamp);
  }
  ~Side() {
    std::error_code ec;
    fs::remove(scene, ec);
  }

  void Add(int32_t frame) {
    tag->data().SetInt32(kFrame, frame);
    host->PressButton(*tag, kAddFrame);
  }
  void Remove(int32_t position) {
    tag->data().SetInt32(kFrameList, position);
    host->PressButton(*tag, kRemoveFrame);
  }
  // Loads the saved scene as a second document and plays it from there on.
  void SaveAndReload() {
    EXPECT_TRUE(SaveScene(*host, scene, *doc).ok);
    const bvhost::SceneLoadResult loaded = LoadScene(*host, scene);
    ASSERT_TRUE(loaded.ok && !loaded.damaged && loaded.documents.size() == 1u) << loaded.error;
    doc = loaded.documents.front();
    cube = doc->FindObject("Cube");
    lamp = doc->FindObject("Lamp");
    ASSERT_TRUE(cube && lamp);
    tag = cube->FindTag(kTagId);
    ASSERT_NE(tag, nullptr);
  }
  // Frames first to last, either way.
  void Play(int32_t first, int32_t last, std::ostream& out) {
    const int32_t step = first <= last ? 1 : -1;
    for (int32_t f = first; f != last + step; f += step) {
      doc->SetFrame(f);
      doc->Execute();
      out << cube->editorVisibility() << cube->renderVisibility() << lamp->editorVisibility();
    }
    out << "\n";
  }

  // What a user and the host's books show now.
  std::string Observe() {
    std::ostringstream out;
    out << "entries:";
    const bvhost::DescriptionBuild build = host->BuildDescription(*tag);
    if (build.description)
      for (const auto& [key, label] : build.description->Cycle(kFrameList)) out << " " << key << "=" << label;
    out << "\nrecord:";
    for (int32_t v : host->WriteRecord(*tag)) out << " " << v;
    out << "\ntracks:";
    for (const bvhost::Track* track : cube->tracks())
      out << " " << track->parameter() << "/" << (track->curve() ? track->curve()->keyCount() : 0);
    out << "\nconsole:";
    for (const std::string& line : host->console().lines()) out << " [" << line << "]";
    out << "\nquestions: " << host->questions().questions().size() << "\ncalls: " << host->calls().Total()
        << ", requests: " << host->memory().requests() << ", blocks: " << host->memory().liveBlocks()
        << ", live objects: " << host->liveObjects().total() << ", misuses: " << host->misuses().size() << "\n";
    return out.str();
  }
};

using Step = std::function<void(Side&, std::ostream&)>;

// Two different stories, so that anything one host's plug-in did to the
// other shows.
std::vector<Step> StoryA() {
  return {
      [](Side& s, std::ostream& out) {
        for (int32_t f : {20, 5, 12}) s.Add(f);
        s.Play(0, 24, out);
      },
      [](Side& s, std::ostream& out) {
        s.Add(5);  // already listed: a console line
        s.Remove(1);
        s.Play(0, 24, out);
      },
      [](Side& s, std::ostream& out) {
        s.SaveAndReload();
        s.Play(24, 0, out);
        s.Play(0, 24, out);
      },
      [](Side& s, std::ostream& out) {
        s.host->questions().QueueAnswer(true);
        s.host->PressButton(*s.tag, kConvert);
        s.Play(0, 24, out);
      },
  };
}

std::vector<Step> StoryB() {
  return {
      [](Side& s, std::ostream& out) {
        s.tag->data().SetInt32(kStartHidden, 1);
        for (int32_t f : {3, 9}) s.Add(f);
        s.Play(0, 12, out);
      },
      [](Side& s, std::ostream& out) {
        s.doc->SetFrame(7);
        s.host->PressButton(*s.tag, kAddCurrentFrame);
        s.Play(12, 0, out);
      },
      [](Side& s, std::ostream& out) {
        s.host->questions().QueueAnswer(false);
        s.host->PressButton(*s.tag, kConvert);
        s.SaveAndReload();
        s.Play(0, 12, out);
      },
      [](Side& s, std::ostream& out) {
        s.Remove(0);
        s.Play(0, 12, out);
      },
      // Run after the other host has unloaded its instance.
      [](Side& s, std::ostream& out) {
        s.Add(-4);
        s.Play(-6, 6, out);
      },
  };
}

// The observations after each step of a story.
using Trace = std::vector<std::string>;

std::string Take(const Step& step, Side& side) {
  std::ostringstream out;
  step(side, out);
  return out.str() + side.Observe();
}

Trace Alone(const std::vector<Step>& story, const fs::path& library) {
  Side side(library);
  Trace trace;
  for (const Step& step : story) trace.push_back(Take(step, side));
  EXPECT_TRUE(side.host->Unload().clean());
  return trace;
}

TEST(TwoHostsTest, EachHostSeesWhatItSeesAlone) {
  const Trace aloneA = Alone(StoryA(), config().plugin);
  const Trace aloneB = Alone(StoryB(), config().plugin);

  PluginCopy copy([](const fs::path&) {});
  Side a(config().plugin);
  Side b(copy.library());
  const std::vector<Step> storyA = StoryA(), storyB = StoryB();
  ASSERT_EQ(storyB.size(), storyA.size() + 1);
  for (size_t i = 0; i < storyA.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // B moves first on odd steps, so neither host is always the newer one.
    if (i % 2 == 1) {
      EXPECT_EQ(Take(storyB[i], b), aloneB[i]);
    }
    EXPECT_EQ(Take(storyA[i], a), aloneA[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(Take(storyB[i], b), aloneB[i]);
    }
  }

  // One unloads clean while the other goes on.
  const bvhost::LeakReport leftA = a.host->Unload();
  EXPECT_TRUE(leftA.clean()) << leftA.ToString();
  EXPECT_TRUE(a.host->misuses().empty());
  EXPECT_EQ(Take(storyB.back(), b), aloneB.back());
  const bvhost::LeakReport leftB = b.host->Unload();
  EXPECT_TRUE(leftB.clean()) << leftB.ToString();
  EXPECT_TRUE(b.host->misuses().empty());
}

}  // namespace
}  // namespace bvtest
