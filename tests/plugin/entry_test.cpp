// The entry point's action and message tables, the version rules, and the
// registration of the tag type.
#include "fixture.h"

namespace bvtest {
namespace {

using bvhost::Entry;

// Drives the plug-in library through its entry point, using the fixture's host, and checks the
// return codes, console lines and registrations that come back. The tests share one lifecycle: a
// system start with a version and a path, the loading of resources, the start that registers, and
// a matching end. Most tests run it through Boot, while the version and nesting tests make the
// calls singly to see each answer. Host call counters, reset just before the step of interest,
// show whether the library called back into the host.
constexpr const char* kInitialized = BLINKVANE_TEXT_STARTED;
constexpr const char* kInitError = BLINKVANE_TEXT_START_FAILED;

class EntryTest : public HostTest {
 protected:
  const char* path() const { return host->libraryPath().c_str(); }
  int32_t version() const { return config().apiVersion; }
  // Swaps the fixture's host for a new one that has the given library open but not booted, so
  // callers can set faults before Boot. The old host must unload cleanly and is destroyed before
  // the new one is built, so the two never exist together.
  void Reopen(const std::filesystem::path& library) {
    if (host) {
      EXPECT_TRUE(host->Unload().clean());
    }
    host.reset();
    host = std::make_unique<bvhost::Host>(version());
    Open(library);
  }
};

TEST_F(EntryTest, BootRegistersTheTagTypeWithItsValues) {
  const bvhost::BootResult boot = host->Boot();
  EXPECT_EQ(boot.systemStart, 1);
  EXPECT_EQ(boot.loadResources, 1);
  EXPECT_EQ(boot.start, 1);
  EXPECT_EQ(host->console().lines(), std::vector<std::string>{kInitialized});

  const bvhost::TagType* type = host->FindTagType(kTagId);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name, "Blinkvane C");
  EXPECT_EQ(type->info, 9);
  EXPECT_EQ(type->diskLevel, 0);
  EXPECT_EQ(type->apiVersion, version());
  EXPECT_TRUE(type->hasIcon);
  EXPECT_EQ(host->registrations().tagTypes().size(), 1u);
  ASSERT_NE(host->registrations().FindDescription(kTagId), nullptr);
  EXPECT_EQ(host->registrations().FindDescription(kTagId)->name, "blinkvane_c");
  // The icon is lent to the registration call only.
  EXPECT_EQ(host->bitmapsLoaded(), 1u);
  EXPECT_EQ(host->liveObjects().bitmaps, 0u);
}

TEST_F(EntryTest, ActionsOtherThanTheKnownOnesAreRefused) {
  ASSERT_TRUE(host->Boot().ok());
  EXPECT_EQ(host->CallMain(4, nullptr, nullptr, nullptr), 5);
  for (int32_t action : {0, 5, 7, 8, -1, 1000}) {
    EXPECT_EQ(host->CallMain(action, nullptr, nullptr, nullptr), -1) << "action " << action;
  }
  // Clears the calls made while booting, so the zero below speaks for this one action alone.
  host->calls().Reset();
  EXPECT_EQ(host->CallMain(4, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(host->calls().Total(), 0u);
}

TEST_F(EntryTest, MessageTable) {
  ASSERT_TRUE(host->Boot().ok());
  EXPECT_EQ(host->SendPluginMessage(0), 1);
  for (int32_t id : {2, 3, -1, 99, 1000000}) EXPECT_EQ(host->SendPluginMessage(id), -1) << "message " << id;
  // The resource is loaded once; asking again gives the first answer.
  const uint64_t loads = host->calls()[Entry::resource_load];
  // Boot has already loaded the resource, so message 1 must answer 1 without moving the counter.
  EXPECT_EQ(host->SendPluginMessage(1), 1);
  EXPECT_EQ(host->calls()[Entry::resource_load], loads);
}

TEST_F(EntryTest, TheBuildsOwnVersionIsAcceptedAndTheOneBelowRefused) {
  EXPECT_EQ(host->SystemStart(version() - 1, path()), -3);
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(host->SystemStart(version(), path()), 1);
  EXPECT_EQ(host->SendPluginMessage(1), 1);
  EXPECT_EQ(host->Start(), 1);
}

TEST_F(EntryTest, ThresholdsOfBothBuilds) {
  // Each build refuses the version below its own constant and takes its own.
  struct Case {
    int32_t version;
    int32_t expected;
  };
  // The fixture's version picks the table. Neither build has an upper limit among these cases: the
  // 16049 build takes 99999, and the 16000 build takes 16049.
  const std::vector<Case> cases = version() == 16049
                                      ? std::vector<Case>{{16049, 1}, {16048, -3}, {16000, -3}, {99999, 1}}
                                      : std::vector<Case>{{16000, 1}, {15999, -3}, {16049, 1}, {0, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(host->SystemStart(c.version, path()), c.expected) << "host version " << c.version;
    // Without this end a refusal would carry over: after 15999 gave -3, the valid 16049 in the
    // next case would be refused too.
    EXPECT_EQ(host->End(), 1);
  }
}

TEST_F(EntryTest, NullPathIsRefusedWhateverTheVersion) {
  // 99999 lies above the threshold of either build, so the -3 can only come from the null path.
  EXPECT_EQ(host->SystemStart(99999, nullptr), -3);
  EXPECT_EQ(host->Start(), 0);
  EXPECT_EQ(host->End(), 1);
}

TEST_F(EntryTest, ARefusedStartStaysRefusedUntilItsEnd) {
  EXPECT_EQ(host->SystemStart(version() - 1, path()), -3);
  host->calls().Reset();
  // A nested start does not slip past the refusal, and start calls nothing.
  EXPECT_EQ(host->SystemStart(version(), path()), -3);
  EXPECT_EQ(host->Start(), 0);
  EXPECT_EQ(host->calls().Total(), 0u);
  EXPECT_EQ(host->FindTagType(kTagId), nullptr);
  // Refused starts are counted like accepted ones, so the two above need two ends before the
  // library judges a version again.
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(host->calls().Total(), 0u);
  // Once every start has had its end, a new start is judged afresh.
  EXPECT_TRUE(host->Boot().ok());
}

TEST_F(EntryTest, NestedStartsAndEnds) {
  ASSERT_TRUE(host->Boot().ok());
  host->calls().Reset();
  EXPECT_EQ(host->SystemStart(), 1);
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(host->calls().Total(), 0u) << "an inner start or end must call nothing";
  EXPECT_EQ(host->liveObjects().resources, 1u);
  // Still working: tags can be made.
  bvhost::Document& doc = host->NewDocument();
  EXPECT_NE(host->CreateTag(doc.AddObject("A"), kTagId), nullptr);
  // The tag has to go before the outer end, since a last end with live tags is recorded as a
  // misuse.
  host->CloseDocument(doc);
  // This end matches the start made by Boot, so it is the one that releases the resource and the
  // remaining memory blocks.
  EXPECT_EQ(host->End(), 1);
  EXPECT_EQ(host->liveObjects().resources, 0u);
  EXPECT_EQ(host->memory().liveBlocks(), 0u);
}

// A stray end must not push the nesting count below zero, or the boot that follows would not count
// as the first start.
TEST_F(EntryTest, AnEndWithoutAStartChangesNothing) {
  EXPECT_EQ(host->End(), 1);
  EXPECT_TRUE(host->Boot().ok());
}

TEST_F(EntryTest, StartWithoutTheIconStillRegisters) {
  PluginCopy copy([](const std::filesystem::path& res) { std::filesystem::remove(res / "blinkvane.png"); });
  Reopen(copy.library());
  EXPECT_TRUE(host->Boot().ok());
  EXPECT_EQ(host->console().lines(), std::vector<std::string>{kInitialized});
  ASSERT_NE(host->FindTagType(kTagId), nullptr);
  EXPECT_FALSE(host->FindTagType(kTagId)->hasIcon);
  // The copy is local to the test while the host outlives it, so the library is unloaded while its
  // files still exist.
  host->Unload();
}

TEST_F(EntryTest, StartWithoutTheDescriptionFails) {
  PluginCopy copy(
      [](const std::filesystem::path& res) { std::filesystem::remove(res / "description" / "blinkvane_c.res"); });
  Reopen(copy.library());
  const bvhost::BootResult boot = host->Boot();
  EXPECT_EQ(boot.loadResources, 1);
  EXPECT_EQ(boot.start, 0);
  EXPECT_EQ(host->console().lines(), std::vector<std::string>{kInitError});
  EXPECT_EQ(host->FindTagType(kTagId), nullptr);
  // A failing description stops the start before the tag type is offered to the host, so no
  // half-finished registration is left.
  EXPECT_EQ(host->calls()[Entry::register_plugin], 0u);
  host->Unload();
}

TEST_F(EntryTest, StartWithoutTheResourceFolderFails) {
  PluginCopy copy([](const std::filesystem::path& res) { std::filesystem::remove_all(res); });
  Reopen(copy.library());
  const bvhost::BootResult boot = host->Boot();
  EXPECT_EQ(boot.systemStart, 1);
  EXPECT_EQ(boot.loadResources, -1);
  EXPECT_EQ(boot.start, 0);
  // Both steps report failure, yet the whole boot prints a single error line.
  EXPECT_EQ(host->console().lines(), std::vector<std::string>{kInitError});
  host->Unload();
}

TEST_F(EntryTest, RefusedRegistrationsPrintTheErrorLine) {
  for (bool refuseDescription : {true, false}) {
    Reopen(config().plugin);
    // Exactly one of the two registrations is refused in each round: the description first, then
    // the tag type. The faults belong to the new host, so they are set after Reopen and before
    // Boot.
    host->faults().refuseDescriptionRegistration = refuseDescription;
    host->faults().refusePluginRegistration = !refuseDescription;
    EXPECT_EQ(host->Boot().start, 0);
    EXPECT_EQ(host->console().lines(), std::vector<std::string>{kInitError});
    EXPECT_EQ(host->FindTagType(kTagId), nullptr);
    EXPECT_EQ(host->liveObjects().bitmaps, 0u);
    EXPECT_TRUE(host->Unload().clean());
  }
}

// The host's own mistake: the last end while tags of the library live. The
// plug-in lets go of the host's table then, so the host must not call it
// again for those tags (evaluation, description, press, free).
TEST_F(EntryTest, AnEndWhileItsTagsLiveIsAMisuseAndTheLastCall) {
  ASSERT_TRUE(host->Boot().ok());
  bvhost::Document& doc = host->NewDocument(25);
  bvhost::Object& cube = doc.AddObject("Cube");
  bvhost::Tag* tag = host->CreateTag(cube, kTagId);
  ASSERT_NE(tag, nullptr);
  // A removed tag is detached but not freed, so it still counts as live: with the cube's tag it
  // makes the 2 in the misuse text below.
  host->Remove(*host->CreateTag(doc.AddObject("Removed"), kTagId));
  // An inner end is no end: the tags go on working.
  EXPECT_EQ(host->SystemStart(), 1);
  EXPECT_EQ(host->End(), 1);
  EXPECT_TRUE(host->misuses().empty());
  EXPECT_FALSE(host->pluginCallsRefused());

  EXPECT_EQ(host->End(), 1);
  ASSERT_EQ(host->misuses().size(), 1u);
  EXPECT_EQ(host->misuses()[0],
            "end (action 3) while 2 tags of the library live: the host calls into the library no more");
  EXPECT_TRUE(host->pluginCallsRefused());
  // From here on the total must stay zero through evaluation, button, description, start and
  // deletion, and through the unload as well.
  host->calls().Reset();
  doc.SetFrame(5);
  doc.Execute();
  EXPECT_EQ(host->PressButton(*tag, kAddFrame), 0);
  EXPECT_EQ(host->BuildDescription(*tag).result, 0);
  EXPECT_EQ(host->Start(), 0);
  host->Delete(cube);
  EXPECT_EQ(host->calls().Total(), 0u);
  // The tags' data was never given back: the unload says so, and crashes not.
  const bvhost::LeakReport report = host->Unload();
  EXPECT_FALSE(report.clean());
  EXPECT_EQ(host->calls().Total(), 0u);
  host.reset();
}

TEST_F(EntryTest, LoadUseAndUnloadManyTimes) {
  for (int round = 0; round < 20; ++round) {
    // Each Reopen also checks the round before it: the document and its tag are left open on
    // purpose, and the unload must still come out clean.
    Reopen(config().plugin);
    ASSERT_TRUE(host->Boot().ok()) << "round " << round;
    bvhost::Document& doc = host->NewDocument();
    ASSERT_NE(host->CreateTag(doc.AddObject("A"), kTagId), nullptr);
  }
}

}  // namespace
}  // namespace bvtest
