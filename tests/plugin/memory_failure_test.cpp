// Memory running out, the plug-in's and the host's own: a failure inside a
// host call the plug-in makes stays inside the function table, and a scene
// load that fails anywhere opens nothing and leaks nothing.
#include <filesystem>
#include <functional>
#include <new>

#include "fixture.h"
#include "memory/host_allocations.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;
using bvhost::HostAllocations;
using bvhost::WatchHostAllocations;

class MemoryFailureTest : public TagTest {
 protected:
  // Runs `operation` with the host's own memory watched and its n-th request
  // failing (and every one after it, with `persistent`). What a host
  // operation throws then is its caller's; nothing may leave the plug-in.
  // True when a request did fail.
  bool WithHostRequestFailing(uint64_t n, bool persistent, const std::function<void()>& operation) {
    const uint64_t failed = HostAllocations::failed();
    {
      WatchHostAllocations watch;
      HostAllocations::FailAt(static_cast<int64_t>(n), persistent ? -1 : 1);
      try {
        operation();
      } catch (const std::bad_alloc&) {
      }
      HostAllocations::Disarm();
    }
    return HostAllocations::failed() != failed;
  }
  // The host requests `operation` makes once warmed up.
  uint64_t HostRequestsOf(const std::function<void()>& operation) {
    operation();
    const uint64_t before = HostAllocations::requests();
    {
      WatchHostAllocations watch;
      operation();
    }
    return HostAllocations::requests() - before;
  }
  // A scene of two tagged objects, linked, one with tracks, saved.
  fs::path SavedScene() {
    bvhost::Document& scene = host->NewDocument(25);
    bvhost::Object& a = scene.AddObject("A");
    bvhost::Object& b = scene.AddObject("B");
    bvhost::Tag* ta = NewTag(a);
    Load(0, {5, 10, 20}, ta);
    bvhost::InExcludeList& links = Links(ta);
    links.Append(&b);
    host->questions().QueueAnswer(true);
    Press(kConvert, ta);
    Load(1, {3, 30}, ta);
    Load(0, {7}, NewTag(b));
    const fs::path file = TempPath("bv-memory");
    EXPECT_TRUE(SaveScene(*host, file, scene).ok);
    host->CloseDocument(scene);
    return file;
  }
};

TEST_F(MemoryFailureTest, ALoadThatFailsAnywhereOpensNothingAndLeaksNothing) {
  const fs::path file = SavedScene();
  Load(0, {40, 50});
  const std::vector<int32_t> recordBefore = Record();
  auto load = [&] {
    bvhost::SceneLoadResult loaded = LoadScene(*host, file);
    for (bvhost::Document* d : loaded.documents) host->CloseDocument(*d);
    return loaded;
  };
  const uint64_t requests = HostRequestsOf(load);
  ASSERT_GT(requests, 50u);
  const bvhost::LeakReport idle = host->Leaks();
  size_t hits = 0;
  for (uint64_t n = 1; n <= requests; ++n) {
    for (bool persistent : {false, true}) {
      SCOPED_TRACE("host request " + std::to_string(n) + (persistent ? " and on" : "") + " of " +
                   std::to_string(requests));
      bvhost::SceneLoadResult loaded;
      const bool hit = WithHostRequestFailing(n, persistent, [&] { loaded = LoadScene(*host, file); });
      hits += hit && !loaded.ok;
      // A request the host can do without (a sort's scratch space) may fail
      // and the load succeed: whole, then.
      if (!hit) {
        EXPECT_TRUE(loaded.ok) << loaded.error;
      }
      EXPECT_EQ(host->documents().size(), loaded.ok ? 2u : 1u);
      if (loaded.ok) {
        ASSERT_EQ(loaded.documents.size(), 1u);
        const auto objects = loaded.documents[0]->objects();
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0]->tracks().size(), 2u);
        EXPECT_EQ(Record(objects[0]->tags().at(0)), (std::vector<int32_t>{1, 2, 3, 30}));
        EXPECT_EQ(Record(objects[1]->tags().at(0)), (std::vector<int32_t>{0, 1, 7}));
        EXPECT_EQ(Links(objects[0]->tags()[0]).Resolve(0, loaded.documents[0]), objects[1]);
      }
      for (bvhost::Document* d : loaded.documents) host->CloseDocument(*d);
      // The document that was open is as it was, and nothing is left over.
      EXPECT_EQ(host->documents(), std::vector<bvhost::Document*>{doc});
      EXPECT_EQ(doc->objects(), std::vector<bvhost::Object*>{cube});
      EXPECT_EQ(Record(), recordBefore);
      const bvhost::LeakReport now = host->Leaks();
      EXPECT_EQ(now.blocks, idle.blocks) << now.ToString();
      EXPECT_EQ(now.objects.total(), idle.objects.total()) << now.ToString();
    }
  }
  EXPECT_GT(hits, requests) << "loads that failed";
  // The plug-in's own requests failing in the load, each once: no half scene.
  host->memory().Mark();
  load();
  const uint64_t pluginRequests = host->memory().requestsSinceMark();
  ASSERT_GT(pluginRequests, 0u);
  for (uint64_t m = 1; m <= pluginRequests; ++m) {
    host->memory().FailAt(static_cast<int64_t>(m));
    const bvhost::SceneLoadResult loaded = load();
    host->memory().FailAt(0);
    EXPECT_FALSE(loaded.ok) << "plug-in request " << m;
    EXPECT_NE(loaded.error.find("out of memory"), std::string::npos) << loaded.error;
    EXPECT_EQ(host->documents().size(), 1u);
  }
  fs::remove(file);
}

// The host's memory running out inside a call the plug-in makes is answered
// as a refused request; the plug-in's frames are never unwound past, so its
// clean-up runs (no string left live at the unload) and it goes on working.
TEST_F(MemoryFailureTest, AHostCallThatRunsOutIsARefusalToThePlugin) {
  struct Operation {
    const char* what;
    bool asksForMemory;  // the plug-in's own calls take host memory
    std::function<void(bvhost::Tag& t)> run;
  };
  const std::vector<Operation> operations = {
      {"adding a frame", true,
       [&](bvhost::Tag& t) {
         SetParameter(kFrame, 12, &t);
         host->PressButton(t, kAddFrame);
       }},
      {"adding a listed frame", true,
       [&](bvhost::Tag& t) {
         SetParameter(kFrame, 10, &t);
         host->PressButton(t, kAddFrame);
       }},
      {"building the description", true, [&](bvhost::Tag& t) { host->BuildDescription(t); }},
      {"converting to keys", true,
       [&](bvhost::Tag& t) {
         host->questions().QueueAnswer(true);
         host->PressButton(t, kConvert);
       }},
      // Evaluating asks for nothing once the document's order of tags has
      // room (see the steady state's tests): a new tag makes it grow.
      {"evaluating with linked objects, a tag added", false,
       [&](bvhost::Tag& t) {
         std::string error;
         host->CreateTag(*t.object(), kTagId, &error);
         t.document()->SetFrame(t.document()->currentFrame() + 1);
         t.document()->Execute();
       }},
      {"duplicating the tag", true, [&](bvhost::Tag& t) { host->DuplicateTag(t, *t.object()); }},
      {"writing the record", true, [&](bvhost::Tag& t) { host->WriteRecord(t); }},
  };
  for (const Operation& op : operations) {
    // A scene of its own for every run: what a failed run left is not the
    // next one's concern.
    auto scene = [&] {
      bvhost::Document& d = host->NewDocument(25);
      bvhost::Object& a = d.AddObject("A");
      bvhost::Object& b = d.AddObject("B");
      bvhost::Tag* t = NewTag(a);
      Load(0, {10, 20}, t);
      Links(t).Append(&b);
      return t;
    };
    bvhost::Tag* warm = scene();
    const uint64_t requests = HostRequestsOf([&] { op.run(*warm); });
    host->CloseDocument(*warm->document());
    host->questions().Clear();
    ASSERT_GT(requests, 0u) << op.what;
    const uint64_t contained = host->containedFailures();
    for (uint64_t n = 1; n <= requests; ++n) {
      for (bool persistent : {false, true}) {
        bvhost::Tag* t = scene();
        WithHostRequestFailing(n, persistent, [&] { op.run(*t); });
        // Still a working tag.
        t->document()->SetFrame(15);
        t->document()->Execute();
        EXPECT_EQ(host->BuildDescription(*t).result, 1) << op.what << ", host request " << n;
        host->CloseDocument(*t->document());
        host->questions().Clear();
        ASSERT_TRUE(host->misuses().empty()) << op.what << ", host request " << n << ": " << host->misuses().front();
      }
    }
    if (op.asksForMemory) {
      EXPECT_GT(host->containedFailures(), contained) << op.what << ": no failure inside a call of the plug-in";
    }
    const bvhost::LeakReport leaks = host->Leaks();
    EXPECT_EQ(leaks.objects.strings, 0u) << op.what << ": " << leaks.ToString();
  }
}

}  // namespace
}  // namespace bvtest
