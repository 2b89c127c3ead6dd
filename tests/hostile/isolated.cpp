#include "isolated.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bvtest {

std::string RunIsolated(const std::function<std::string()>& action, int seconds) {
  std::fflush(nullptr);
  int out[2];
  if (pipe(out) != 0) return std::string("no pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("no child: ") + std::strerror(errno);
  if (child == 0) {
    close(out[0]);
    const std::string said = action();
    for (size_t done = 0; done < said.size();) {
      const ssize_t n = write(out[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool hung = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (hung) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) return "hung for " + std::to_string(seconds) + " s";
  if (WIFSIGNALED(status))
    return "crashed: signal " + std::to_string(WTERMSIG(status)) + " " + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exited " + std::to_string(WEXITSTATUS(status)) + ": " + said;
  return said;
}

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One child's run from `first` on: each answer sent as its length, then its
// bytes. What the child answered is appended to `outcomes`; false when it
// ended before the last item, its fate then being the next item's outcome.
void RunChild(size_t first, size_t count, const std::function<std::string(size_t)>& action, int seconds,
              std::vector<std::string>& outcomes) {
  std::fflush(nullptr);
  int out[2];
  if (pipe(out) != 0) {
    outcomes.push_back(std::string("no pipe: ") + std::strerror(errno));
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    outcomes.push_back(std::string("no child: ") + std::strerror(errno));
    close(out[0]);
    close(out[1]);
    return;
  }
  if (child == 0) {
    close(out[0]);
    for (size_t i = first; i < count; ++i) {
      const std::string said = action(i);
      const uint64_t size = said.size();
      if (!WriteAll(out[1], &size, sizeof(size)) || !WriteAll(out[1], said.data(), said.size())) _exit(3);
    }
    _exit(0);
  }
  close(out[1]);
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool hung = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    uint64_t size = 0;
    while (pending.size() >= sizeof(size)) {
      std::memcpy(&size, pending.data(), sizeof(size));
      if (pending.size() - sizeof(size) < size) break;
      outcomes.push_back(pending.substr(sizeof(size), static_cast<size_t>(size)));
      pending.erase(0, sizeof(size) + static_cast<size_t>(size));
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }
  }
  close(out[0]);
  if (hung) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (outcomes.size() == count) return;
  if (hung)
    outcomes.push_back("hung for " + std::to_string(seconds) + " s");
  else if (WIFSIGNALED(status))
    outcomes.push_back("crashed: signal " + std::to_string(WTERMSIG(status)) + " " + strsignal(WTERMSIG(status)));
  else
    outcomes.push_back("exited " + std::to_string(WEXITSTATUS(status)));
}

long long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) {
      std::istringstream value(line.substr(std::strlen(field)));
      long long kib = -1;
      value >> kib;
      return kib;
    }
  return -1;
}

}  // namespace

std::vector<std::string> RunIsolatedEach(size_t count, const std::function<std::string(size_t)>& action, int seconds) {
  std::vector<std::string> outcomes;
  outcomes.reserve(count);
  while (outcomes.size() < count) RunChild(outcomes.size(), count, action, seconds, outcomes);
  return outcomes;
}

// The peak is set back to the present first, so that what came before (the
// test runner, a fork's copy of its parent) does not count.
PeakMemory::PeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  startKiB_ = StatusKiB("VmRSS:");
}

long long PeakMemory::grownKiB() const {
  const long long peak = StatusKiB("VmHWM:");
  return peak < 0 || startKiB_ < 0 ? -1 : peak - startKiB_;
}

}  // namespace bvtest
