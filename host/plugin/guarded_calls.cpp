/*
 * Counts the failure first, then reports it; an exception from reporting is dropped, since leaving
 * a noexcept function would terminate.
 */
#include "plugin/guarded_calls.h"

#include <string>

namespace bvhost {

void GuardedCalls::Escaped(const char* what) noexcept {
  NoteContainedFailure();
  try {
    reports_.ReportMisuse(std::string(what) + ": an exception came out of the plug-in's call");
  } catch (...) {
  }
}

}  // namespace bvhost
