// What the plug-in says to the user: console lines and yes/no questions.
// Documents evaluated on several threads share them, so both are locked.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bvhost {

class Console {
 public:
  void Print(std::string line);
  std::vector<std::string> lines() const;
  void Clear();
  // Also write each line to stdout as it arrives.
  void SetEcho(bool echo);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool echo_ = false;
};

// The question box answers from a script; with the script empty it asks the
// asker (a person at a prompt), else answers no and counts the question as
// unanswered.
class QuestionBox {
 public:
  // Runs inside the plug-in's call: it must not throw.
  using Asker = std::function<bool(const std::string& question)>;

  void QueueAnswer(bool yes);
  bool Ask(std::string question);
  // Set before the plug-in may ask: the asker is called without the lock.
  void SetAsker(Asker asker) { asker_ = std::move(asker); }

  std::vector<std::string> questions() const;
  size_t unanswered() const;
  size_t pendingAnswers() const;
  // The answers no question took go; what was asked stays on record.
  void DropAnswers();
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<bool> answers_;
  Asker asker_;
  std::vector<std::string> questions_;
  size_t unanswered_ = 0;
};

}  // namespace bvhost
