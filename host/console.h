// What the plug-in says to the user: console lines and yes/no questions.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bvhost {

class Console {
 public:
  void Print(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  // Also write each line to stdout as it arrives.
  void SetEcho(bool echo) { echo_ = echo; }

 private:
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

  void QueueAnswer(bool yes) { answers_.push_back(yes); }
  bool Ask(std::string question);
  void SetAsker(Asker asker) { asker_ = std::move(asker); }

  const std::vector<std::string>& questions() const { return questions_; }
  size_t unanswered() const { return unanswered_; }
  size_t pendingAnswers() const { return answers_.size(); }
  void Clear();

 private:
  std::deque<bool> answers_;
  Asker asker_;
  std::vector<std::string> questions_;
  size_t unanswered_ = 0;
};

}  // namespace bvhost
