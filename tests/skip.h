// A test that cannot check what it is for on this machine. A developer's run
// may skip it (ctest shows it skipped); under CI (CI=true), where every test
// must run, it fails with its reason.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace bvtest {
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}
}  // namespace bvtest

// In a test's body, in place of GTEST_SKIP(): BV_SKIP("why") (a stream
// expression may follow "why" with <<).
#define BV_SKIP(reason)                                                                \
  do {                                                                                 \
    if (::bvtest::UnderCi()) {                                                         \
      GTEST_FAIL() << "under CI every test must run, and this one cannot: " << reason; \
    } else {                                                                           \
      GTEST_SKIP() << reason;                                                          \
    }                                                                                  \
  } while (0)
