// Saves that lost the user's data or left files behind: through the writer
// every save of the host goes through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostile.h"
#include "isolated.h"
#include "base/safe_file.h"

namespace bvtest {
namespace {

namespace fs = std::filesystem;

// A save replaced the file under one name and left the old one under the
// other, silently.
void ASaveKeepsHardLinks() {
  ScratchFolder scratch;
  const fs::path scene = scratch.path() / "scene.bvscene";
  WriteFileBytes(scene, "BVSCENE old");
  fs::create_hard_link(scene, scratch.path() / "other.bvscene");
  std::string error;
  EXPECT_FALSE(bvhost::WriteFileWhole(scene, "BVSCENE new", &error));
  EXPECT_EQ(error, "it has 2 hard links, and replacing it would leave the others with the old contents");
  EXPECT_EQ(ReadFileBytes(scene), "BVSCENE old");
  EXPECT_EQ(ReadFileBytes(scratch.path() / "other.bvscene"), "BVSCENE old");
  EXPECT_EQ(fs::hard_link_count(scene), 2u);
  EXPECT_EQ(Names(scratch.path()), (std::set<std::string>{"other.bvscene", "scene.bvscene"}));
  // Its last other name gone, it is saved as any file.
  fs::remove(scratch.path() / "other.bvscene");
  EXPECT_TRUE(bvhost::WriteFileWhole(scene, "BVSCENE new", &error)) << error;
  EXPECT_EQ(ReadFileBytes(scene), "BVSCENE new");
}

// Waits for the child to end, at most half a minute (then kills it).
bool Reaped(pid_t child, int* status) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (waitpid(child, status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

// A whole version of the file: one byte repeated, as every save below writes.
bool Whole(const std::string& bytes, size_t size) {
  return bytes.size() == size && bytes.find_first_not_of(bytes[0]) == std::string::npos;
}

// Killed during saves, the writer left hidden temporaries of up to 37 MB
// behind; with the folder swapped during saves, hundreds, while the message
// said that no file was changed.
void KilledOrRacedDuringASave() {
  constexpr size_t kSize = 4 << 20;
  std::mt19937 random(std::random_device{}());
  for (const bool named : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", a named temporary" : ", an anonymous temporary"));
      ScratchFolder scratch;
      const fs::path scene = scratch.path() / "scene.bvscene";
      WriteFileBytes(scene, std::string(kSize, 'a'));
      for (int round = 0; round < 4; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          // As a program started from a terminal has them (a shell's
          // background job ignores SIGINT).
          sigset_t none;
          sigemptyset(&none);
          sigprocmask(SIG_SETMASK, &none, nullptr);
          for (const int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
          bvhost::FileWriteOptions options;
          options.namedTemporary = named;
          for (char c = 'b';; c = c == 'z' ? 'b' : static_cast<char>(c + 1))
            bvhost::WriteFileWhole(scene, std::string(kSize, c), nullptr, options);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 30));
        kill(child, signal);
        int status = 0;
        ASSERT_TRUE(Reaped(child, &status)) << "the child lived on after the signal";
        // Ended by the signal, as without the writer's handler.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        if (signal == SIGKILL) {
          // Nothing can run then; the next save removes what it left.
          std::string error;
          EXPECT_TRUE(bvhost::WriteFileWhole(scene, std::string(kSize, 'a'), &error)) << error;
        }
        EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"scene.bvscene"}) << "round " << round;
        EXPECT_TRUE(Whole(ReadFileBytes(scene), kSize)) << "round " << round;
      }
    }
  }

  // Saves into a folder that is swapped with another all the while: each
  // lands whole in one of the two, or fails, and nothing else is left.
  ScratchFolder scratch;
  const fs::path a = scratch.path() / "a", b = scratch.path() / "b", swap = scratch.path() / "swap";
  fs::create_directories(a);
  fs::create_directories(b);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      std::error_code ec;
      fs::rename(a, swap, ec);
      fs::rename(b, a, ec);
      fs::rename(swap, b, ec);
    }
  });
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    std::string error;
    failed += !bvhost::WriteFileWhole(a / "scene.bvscene", std::string(4096, static_cast<char>('a' + i % 26)), &error);
  }
  stop = true;
  swapper.join();
  std::printf("  folder swapped during 400 saves: %d failed\n", failed);
  for (const fs::path& dir : {a, b}) {
    const std::set<std::string> names = Names(dir);
    EXPECT_TRUE(names.empty() || names == std::set<std::string>{"scene.bvscene"}) << dir << ": " << names.size();
    if (!names.empty()) {
      EXPECT_TRUE(Whole(ReadFileBytes(dir / "scene.bvscene"), 4096));
    }
  }
}

const std::string kScene = std::string("BVSCENE\x1a", 8);

// Options as a scene's save has them: only a scene file is replaced.
bvhost::FileWriteOptions SceneOptions(bool named, std::function<void()> beforeFinalStep = {}) {
  bvhost::FileWriteOptions options;
  options.namedTemporary = named;
  options.replaceable = [](const std::string& start) { return start.compare(0, kScene.size(), kScene) == 0; };
  options.replaceableKind = "a scene file";
  options.beforeFinalStep = std::move(beforeFinalStep);
  return options;
}

// A save to a new name replaced a script another process made there during
// the save, and said "saved"; an existing scene swapped for a script during
// the save was replaced as well. Each race is run at the save's last step.
void ASaveReplacesOnlyWhatItChecked() {
  const std::string script = "say mine\n";
  struct Race {
    const char* name;
    bool existing;  // a scene is there when the save begins
    void (*during)(const fs::path& target, const std::string& script);
    const char* said;  // "" when the save goes ahead
  };
  const Race races[] = {
      {"nothing happens to a new name", false, [](const fs::path&, const std::string&) {}, ""},
      {"nothing happens to the scene", true, [](const fs::path&, const std::string&) {}, ""},
      {"a script is made under the new name", false,
       [](const fs::path& t, const std::string& s) { WriteFileBytes(t, s); },
       "another program made a file of that name during the save; it was left as it was"},
      {"the scene is renamed away and a script put in its place", true,
       [](const fs::path& t, const std::string& s) {
         fs::rename(t, t.parent_path() / "moved.bvscene");
         WriteFileBytes(t, s);
       },
       "another program changed it during the save (it is another file now); it was left as it was"},
      {"the scene is overwritten in place with a script", true,
       [](const fs::path& t, const std::string& s) { WriteFileBytes(t, s); },
       "another program changed it during the save (it is not a scene file, and only those are replaced now); it "
       "was left as it was"},
      {"the scene is swapped for a folder", true,
       [](const fs::path& t, const std::string&) {
         fs::remove(t);
         fs::create_directory(t);
       },
       // (Or "it is a folder": the folder may get the file's inode.)
       "another program changed it during the save ("},
  };
  for (const bool named : {false, true}) {
    for (const Race& race : races) {
      SCOPED_TRACE(std::string(race.name) + (named ? ", a named temporary" : ", an anonymous temporary"));
      ScratchFolder scratch;
      const fs::path scene = scratch.path() / "scene.bvscene";
      if (race.existing) WriteFileBytes(scene, kScene + "old");
      const std::set<std::string> before = Names(scratch.path());
      std::string error;
      const bool saved = bvhost::WriteFileWhole(scene, kScene + "new", &error,
                                                SceneOptions(named, [&] { race.during(scene, script); }));
      if (!*race.said) {
        EXPECT_TRUE(saved) << error;
        EXPECT_EQ(ReadFileBytes(scene), kScene + "new");
        EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"scene.bvscene"});
        continue;
      }
      EXPECT_FALSE(saved);
      if (error.size() > std::strlen(race.said) && race.said[std::strlen(race.said) - 1] == '(') {
        EXPECT_EQ(error.rfind(race.said, 0), 0u) << error;
        EXPECT_EQ(error.substr(error.size() - 24), "); it was left as it was") << error;
      } else {
        EXPECT_EQ(error, race.said);
      }
      if (fs::is_regular_file(scene)) {
        EXPECT_EQ(ReadFileBytes(scene), script);
      }
      // Nothing of the save is left: only what the other program made.
      for (const std::string& name : Names(scratch.path())) EXPECT_EQ(name.find(".bvsave-"), std::string::npos) << name;
    }
  }
}

// A save removed every file named like its temporaries, also one it never
// made; it removes only those it marked as its own (the test above and the
// killed saves of the one below show that it still removes those).
void ASaveRemovesOnlyItsOwnTemporaries() {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary" : "an anonymous temporary");
    ScratchFolder scratch;
    const fs::path scene = scratch.path() / "scene.bvscene";
    const fs::path others = scratch.path() / ".scene.bvscene.bvsave-abc123";
    WriteFileBytes(scene, kScene + "old");
    WriteFileBytes(others, "a file of another program's");
    std::string error;
    EXPECT_TRUE(bvhost::WriteFileWhole(scene, kScene + "new", &error, SceneOptions(named))) << error;
    EXPECT_EQ(ReadFileBytes(scene), kScene + "new");
    EXPECT_EQ(ReadFileBytes(others), "a file of another program's");
    EXPECT_EQ(Names(scratch.path()), (std::set<std::string>{".scene.bvscene.bvsave-abc123", "scene.bvscene"}));
  }
}

// Two saves of one scene at once (two tools, or two threads): a save's swap
// back took the file a third had just put in place, which then lay under a
// hidden name for good while the scene held an older save (some 170 such
// leftovers in 40,000 saves). Saves also failed saying "it cannot be read
// to see that it is a scene file", "another program removed it" (of a scene
// that was there) or, on the named path, "Resource temporarily unavailable"
// (the other's sweep met its file just made). Each save now lands, or says
// that the other changed the file.
void TwoSavesOfOneSceneAtOnce() {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary" : "an anonymous temporary");
    ScratchFolder scratch;
    const fs::path scene = scratch.path() / "scene.bvscene";
    WriteFileBytes(scene, kScene + "old");
    std::vector<std::string> wrong[2];
    int saved[2] = {0, 0};
    auto saves = [&](int who) {
      for (int i = 0; i < 3000; ++i) {
        std::string error;
        const std::string bytes = kScene + std::to_string(who) + "/" + std::to_string(i);
        if (bvhost::WriteFileWhole(scene, bytes, &error, SceneOptions(named)))
          ++saved[who];
        else if (error != "another program changed it during the save (it is another file now); it was left as it was")
          wrong[who].push_back(error);
      }
    };
    std::thread first(saves, 0), second(saves, 1);
    first.join();
    second.join();
    for (const auto& errors : wrong) EXPECT_TRUE(errors.empty()) << errors.size() << ", the first: " << errors[0];
    EXPECT_GT(saved[0] + saved[1], 0);
    EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"scene.bvscene"});
    EXPECT_EQ(ReadFileBytes(scene).rfind(kScene, 0), 0u);
  }
}

// The tool's own Ctrl-C handler, as it is: a first Ctrl-C asks the command
// to stop (and puts the handler back), a second ends the tool.
volatile sig_atomic_t g_toolInterrupts = 0;
extern "C" void AsTheToolsHandler(int) {
  if (g_toolInterrupts++) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  std::signal(SIGINT, AsTheToolsHandler);
}

// Two quick Ctrl-Cs during a save on the named-temporary path left the
// temporary: the tool's handler, putting itself back, put the writer's aside.
void TwoCtrlCsDuringASave() {
  ScratchFolder scratch;
  const fs::path scene = scratch.path() / "scene.bvscene";
  WriteFileBytes(scene, kScene + "old");
  const std::string outcome = RunIsolated([&] {
    std::signal(SIGINT, AsTheToolsHandler);
    std::string error;
    const bool saved = bvhost::WriteFileWhole(scene, kScene + "new", &error, SceneOptions(true, [] {
                                                std::raise(SIGINT);
                                                std::raise(SIGINT);
                                              }));
    return saved ? std::string("saved") : error;
  });
  EXPECT_EQ(outcome.rfind("crashed: signal " + std::to_string(SIGINT), 0), 0u) << outcome;
  EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"scene.bvscene"});
  EXPECT_EQ(ReadFileBytes(scene), kScene + "old");
}

const Row kRows[] = {
    {"ASaveKeepsHardLinks", ASaveKeepsHardLinks},
    {"KilledOrRacedDuringASave", KilledOrRacedDuringASave},
    {"ASaveReplacesOnlyWhatItChecked", ASaveReplacesOnlyWhatItChecked},
    {"ASaveRemovesOnlyItsOwnTemporaries", ASaveRemovesOnlyItsOwnTemporaries},
    {"TwoSavesOfOneSceneAtOnce", TwoSavesOfOneSceneAtOnce},
    {"TwoCtrlCsDuringASave", TwoCtrlCsDuringASave},
};

class DataLost : public ::testing::TestWithParam<Row> {};

TEST_P(DataLost, NothingIsLostOrLeftBehind) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Findings, DataLost, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bvtest
