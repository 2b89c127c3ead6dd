// The one way into the plug-in library's code: its entry point and every
// tag's entry points are called through Call. Once calls are refused (the
// library let go of the host's table while its tags lived) every call answers
// `refused`; whatever escapes a call is caught, counted and reported, never
// passed on. One per host; the scene's nodes call through their host's.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/reports.h"

namespace bvhost {

class GuardedCalls {
 public:
  explicit GuardedCalls(Reports& reports) : reports_(reports) {}
  GuardedCalls(const GuardedCalls&) = delete;
  GuardedCalls& operator=(const GuardedCalls&) = delete;

  template <class R, class F>
  R Call(const char* what, R refused, F&& call) noexcept;

  bool refused() const { return refused_; }
  void SetRefused(bool refused) { refused_ = refused; }

  // Failures contained: calls that let an exception out, and those the
  // function table's barrier caught (noted by the host).
  uint64_t containedFailures() const { return containedFailures_.load(std::memory_order_relaxed); }
  void NoteContainedFailure() noexcept { containedFailures_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Escaped(const char* what) noexcept;

  Reports& reports_;
  bool refused_ = false;
  std::atomic<uint64_t> containedFailures_{0};
};

template <class R, class F>
R GuardedCalls::Call(const char* what, R refused, F&& call) noexcept {
  if (refused_) return refused;
  try {
    return call();
  } catch (...) {
    Escaped(what);
    return refused;
  }
}

}  // namespace bvhost
