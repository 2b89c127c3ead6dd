// One check per process: a check runs in a forked child, so a crash or a hang
// is seen as what it is and cannot take the other checks with it. The child
// reports counts and problems to the parent through a pipe, one line each.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bvval {

struct Problem {
  std::string kind;  // mismatch, leak, crash
  std::string text;
};

struct Tally {
  std::map<std::string, uint64_t> counts;  // sequences, steps, faults, damaged, ...
  std::vector<Problem> problems;
  void Add(const Tally& other);
  uint64_t operator[](const std::string& key) const {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }
  uint64_t Problems(const std::string& kind) const;
};

// What the child uses to talk to the parent.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  void Count(const std::string& key, uint64_t n = 1);
  void Report(const std::string& kind, const std::string& text);
  // The last progress line tells the parent where a crash happened.
  void Progress(const std::string& where);

 private:
  void Line(const std::string& line);
  int fd_;
};

struct ChildOutcome {
  Tally tally;
  bool clean = false;  // exited with 0
  std::string how;     // otherwise: "killed by signal 11 (...)", "exit code 1", "timed out"
  std::string lastProgress;
};

// Runs body in a forked child that may take at most timeoutSeconds.
ChildOutcome RunInChild(const std::function<void(Channel&)>& body, unsigned timeoutSeconds);

}  // namespace bvval
