/*
 * Records the plug-in's console lines and questions, and picks each question's answer.
 */
#include "console.h"

#include <cstdio>
#include <utility>

namespace bvhost {

void Console::Print(std::string line) {
  if (echo_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  lines_.push_back(std::move(line));
}

bool QuestionBox::Ask(std::string question) {
  questions_.push_back(std::move(question));
  // The argument was moved from above, so the asker gets the stored copy.
  if (answers_.empty() && asker_) return asker_(questions_.back());
  if (answers_.empty()) {
    ++unanswered_;
    return false;
  }
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

// The asker stays set.
void QuestionBox::Clear() {
  answers_.clear();
  questions_.clear();
  unanswered_ = 0;
}

}  // namespace bvhost
