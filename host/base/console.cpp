/*
 * Stores printed lines and asked questions in memory and returns them as copies, so a caller can
 * go through a result while other threads add more. Answers queued by QueueAnswer are used up by
 * Ask in order, one per question.
 */
#include "base/console.h"

#include <cstdio>
#include <utility>

namespace bvhost {

void Console::Print(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Echoing under the lock keeps stdout in the same order as lines_, and it must precede the move
  // below, which gives the text away.
  if (echo_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  lines_.push_back(std::move(line));
}

std::vector<std::string> Console::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void Console::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void Console::SetEcho(bool echo) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = echo;
}

void QuestionBox::QueueAnswer(bool yes) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(yes);
}

bool QuestionBox::Ask(std::string question) {
  std::unique_lock<std::mutex> lock(mutex_);
  questions_.push_back(question);
  if (answers_.empty() && asker_) {
    // Released first, so a slow asker does not block other threads and may itself call this box
    // without deadlock.
    lock.unlock();
    return asker_(question);
  }
  if (answers_.empty()) {
    ++unanswered_;
    return false;
  }
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

std::vector<std::string> QuestionBox::questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

size_t QuestionBox::unanswered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unanswered_;
}

size_t QuestionBox::pendingAnswers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.size();
}

void QuestionBox::DropAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.clear();
}

// Keeps asker_, so later questions still reach it.
void QuestionBox::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.clear();
  questions_.clear();
  unanswered_ = 0;
}

}  // namespace bvhost
