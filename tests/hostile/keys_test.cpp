// The conversion to keys attacked: times between frames before 0, a limit
// the question came before, and keys enough to take the machine's memory.
// The rows load the built plug-in through the host.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "blinkvane_c.h"
#include "base/doc_time.h"
#include "boundary/host.h"
#include "hostile.h"
#include "isolated.h"
#include "scene/track.h"

#ifndef BV_PLUGIN_FILE
#error "BV_PLUGIN_FILE must name the built plug-in"
#endif

namespace bvtest {
namespace {

constexpr int32_t kTagType = 1039814;

// A booted host with one document; null (and a failure) when it cannot be had.
std::unique_ptr<bvhost::Host> Booted() {
  auto host = std::make_unique<bvhost::Host>(BV_API_VERSION_WINDOWS);
  std::string error;
  if (!host->OpenLibrary(BV_PLUGIN_FILE, &error) || !host->Boot().ok()) {
    ADD_FAILURE() << "no plug-in: " << error;
    return nullptr;
  }
  return host;
}

bvhost::Tag* Tagged(bvhost::Host& host, bvhost::Document& doc, const std::string& name, int32_t startHidden,
                    const std::vector<int32_t>& frames) {
  bvhost::Object& op = doc.AddObject(name);
  bvhost::Tag* tag = host.CreateTag(op, kTagType);
  std::vector<int32_t> record{startHidden, static_cast<int32_t>(frames.size())};
  record.insert(record.end(), frames.begin(), frames.end());
  if (!tag || !host.ReadRecord(*tag, record)) ADD_FAILURE() << name << ": no tag";
  return tag;
}

// Wrong result: with Exact at Every Frame, at a time between two frames
// before 0 (-24/168 s at 24 fps, frame -3), the tag showed [-3] off and its
// converted keys on.
void ExactTagAndItsKeysBetweenFramesBeforeZero() {
  struct Case {
    int32_t startHidden;
    std::vector<int32_t> frames;
  };
  const Case cases[] = {{0, {-3}}, {1, {-3}}, {0, {-10, -4, 2, 3}}, {1, {-1, 0, 5}}};
  for (const Case& c : cases) {
    auto host = Booted();
    if (!host) return;
    bvhost::Document& doc = host->NewDocument(24);
    bvhost::Tag* tag = Tagged(*host, doc, "Light", c.startHidden, c.frames);
    if (!tag) return;
    tag->data().SetInt32(BLINKVANE_EXACT, 1);
    bvhost::Object& light = *doc.FindObject("Light");
    // Every seventh of a frame from frame -14 to 7.
    std::vector<int32_t> shown;
    for (int32_t n = -14 * 7; n <= 7 * 7; ++n) {
      doc.SetTime(bvhost::MakeTime(n, 24 * 7));
      doc.Execute();
      shown.push_back(light.editorVisibility());
    }
    host->questions().QueueAnswer(true);
    ASSERT_EQ(host->PressButton(*tag, BLINKVANE_CONVERT_TO_KEYS), 1);
    ASSERT_NE(light.FindTrack(BV_ID_BASEOBJECT_VISIBILITY_EDITOR), nullptr);
    size_t i = 0;
    for (int32_t n = -14 * 7; n <= 7 * 7; ++n, ++i) {
      doc.SetTime(bvhost::MakeTime(n, 24 * 7));
      doc.Execute();
      EXPECT_EQ(light.editorVisibility(), shown[i]) << "time " << n << "/168, start hidden " << c.startHidden;
    }
    host->Unload();
  }
}

// Misleading: a conversion past the key limit asked "Are you sure?" and only
// then refused, which it knew before asking.
void AConversionPastTheLimitIsNotOffered() {
  auto host = Booted();
  if (!host) return;
  bvhost::Document& doc = host->NewDocument(25);
  ASSERT_TRUE(doc.SetFrameRange(0, 10000000));
  bvhost::Tag* tag = Tagged(*host, doc, "Light", 0, {0});
  if (!tag) return;
  tag->data().SetInt32(BLINKVANE_REPEAT, 1);
  ASSERT_EQ(host->PressButton(*tag, BLINKVANE_CONVERT_TO_KEYS), 1);
  EXPECT_TRUE(host->questions().questions().empty());
  EXPECT_EQ(host->console().lines().back(),
            "Not converted: repeating every frame through frame 10000000 takes more than 10000000 keys a track");
  EXPECT_EQ(doc.FindObject("Light")->tracks().size(), 0u);
  EXPECT_EQ(host->WriteRecord(*tag), (std::vector<int32_t>{0, 1, 0}));
  host->Unload();
}

// Crash or hang: the key limit was one track's, and one tag at it cost
// gigabytes; four such tags took more than this machine has. Now the host
// holds a bounded number of keys in all, at some 33 bytes each: three tags
// at the limit convert, the fourth is refused with its list and the
// object's animation as they were. In a child whose address space is
// bounded, which the old keys overran.
// Not in a build with the address or thread sanitiser, whose shadow memory
// does not fit a bounded address space: the plain build holds this row.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BV_NO_BOUNDED_SPACE
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BV_NO_BOUNDED_SPACE
#endif
#ifndef BV_NO_BOUNDED_SPACE
void FourTagsAtTheKeyLimit() {
  const std::string outcome = RunIsolated(
      [] {
        const rlimit space{8ull << 30, 8ull << 30};
        if (setrlimit(RLIMIT_AS, &space) != 0) return std::string("no limit");
        auto host = Booted();
        if (!host) return std::string("no host");
        bvhost::Document& doc = host->NewDocument(25);
        doc.SetFrameRange(0, 9999998);
        std::string said;
        for (int i = 0; i < 4; ++i) {
          const std::string name = "Light" + std::to_string(i);
          bvhost::Tag* tag = Tagged(*host, doc, name, 0, {0});
          if (!tag) return std::string("no tag");
          tag->data().SetInt32(BLINKVANE_REPEAT, 1);
          host->questions().QueueAnswer(true);
          host->PressButton(*tag, BLINKVANE_CONVERT_TO_KEYS);
          const bvhost::Object& op = *doc.FindObject(name);
          said += name + ": " + std::to_string(op.tracks().size()) + " tracks, list of " +
                  std::to_string(host->WriteRecord(*tag).size() - 2) + "; ";
        }
        return said + "held " + std::to_string(bvhost::HeldKeys());
      },
      120);
  EXPECT_EQ(outcome,
            "Light0: 2 tracks, list of 0; Light1: 2 tracks, list of 0; Light2: 2 tracks, list of 0; "
            "Light3: 0 tracks, list of 1; held 60000000");
}
#endif

const Row kRows[] = {
    {"ExactTagAndItsKeysBetweenFramesBeforeZero", ExactTagAndItsKeysBetweenFramesBeforeZero},
    {"AConversionPastTheLimitIsNotOffered", AConversionPastTheLimitIsNotOffered},
#ifndef BV_NO_BOUNDED_SPACE
    {"FourTagsAtTheKeyLimit", FourTagsAtTheKeyLimit},
#endif
};

class Keys : public ::testing::TestWithParam<Row> {};

TEST_P(Keys, ConvertAsTheTagShowsAndWithinBounds) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Findings, Keys, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bvtest
