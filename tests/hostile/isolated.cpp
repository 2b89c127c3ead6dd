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

// Reads the child's pipe to its end, each chunk given to `take`; true when
// nothing whole came for `seconds` (the child hung): from the start, or from
// the last time `take` said an answer was whole.
bool ReadHung(int fd, int seconds, const std::function<bool(const char*, size_t)>& take) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (take(buffer, static_cast<size_t>(n)))
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }
}

// The child's end, waited for (killed first when it hung): "hung for N s",
// "crashed: signal ..." or "exited N"; empty when it exited 0.
std::string Reaped(pid_t child, bool hung, int seconds) {
  if (hung) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) return "hung for " + std::to_string(seconds) + " s";
  if (WIFSIGNALED(status))
    return "crashed: signal " + std::to_string(WTERMSIG(status)) + " " + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exited " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace

std::string RunIsolated(const std::function<std::string()>& action, int seconds) {
  std::fflush(nullptr);
  int out[2];
  if (pipe(out) != 0) return std::string("no pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("no child: ") + std::strerror(errno);
  if (child == 0) {
    close(out[0]);
    const std::string said = action();
    WriteAll(out[1], said.data(), said.size());
    _exit(0);
  }
  close(out[1]);
  std::string said;
  const bool hung = ReadHung(out[0], seconds, [&](const char* data, size_t size) {
    said.append(data, size);
    return false;
  });
  close(out[0]);
  const std::string fate = Reaped(child, hung, seconds);
  if (fate.empty()) return said;
  return fate.rfind("exited ", 0) == 0 ? fate + ": " + said : fate;
}

namespace {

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
  const bool hung = ReadHung(out[0], seconds, [&](const char* data, size_t size) {
    pending.append(data, size);
    bool whole = false;
    uint64_t length = 0;
    while (pending.size() >= sizeof(length)) {
      std::memcpy(&length, pending.data(), sizeof(length));
      if (pending.size() - sizeof(length) < length) break;
      outcomes.push_back(pending.substr(sizeof(length), static_cast<size_t>(length)));
      pending.erase(0, sizeof(length) + static_cast<size_t>(length));
      whole = true;
    }
    return whole;
  });
  close(out[0]);
  const std::string fate = Reaped(child, hung, seconds);
  if (outcomes.size() == count) return;
  // A child that ended early with status 0 still left its item unanswered.
  outcomes.push_back(fate.empty() ? "exited 0" : fate);
}

// A line "VmRSS:   1234 kB" gives 1234; a missing file or field gives -1.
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
