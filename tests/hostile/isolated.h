// Runs a case in a child process of its own, so that a crash or a hang is an
// outcome the test can name instead of the end of the test run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bvtest {

// What `action` returned in the child, or "crashed: signal N", "exited N" or
// "hung for N s" (the child is then killed).
std::string RunIsolated(const std::function<std::string()>& action, int seconds = 60);

// What `action(i)` returned for each i in [0, count), computed in child
// processes, as many to a child as run cleanly. One that crashes, exits or
// hangs (no answer within `seconds`) has that as its outcome, as RunIsolated
// words it, and a new child goes on with the next.
std::vector<std::string> RunIsolatedEach(size_t count, const std::function<std::string(size_t)>& action,
                                         int seconds = 60);

// The growth of this process's resident memory above the moment of the call,
// at its peak (Linux; -1 where it cannot be read).
class PeakMemory {
 public:
  PeakMemory();
  long long grownKiB() const;

 private:
  long long startKiB_;
};

}  // namespace bvtest
