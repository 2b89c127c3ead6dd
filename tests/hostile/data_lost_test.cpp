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
#include <random>
#include <set>
#include <string>
#include <thread>

#include "hostile.h"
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

const Row kRows[] = {
    {"ASaveKeepsHardLinks", ASaveKeepsHardLinks},
    {"KilledOrRacedDuringASave", KilledOrRacedDuringASave},
};

class DataLost : public ::testing::TestWithParam<Row> {};

TEST_P(DataLost, NothingIsLostOrLeftBehind) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Findings, DataLost, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bvtest
