// What a host ran into on the plug-in's behalf, kept for tests and the tool:
// errors (resources that did not load, refused registrations, bitmaps that
// did not decode) and misuses (stale, foreign or wrong handles, blocks freed
// that were not ours, calls that let an exception out). Locked: documents on
// several threads report into one host.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace bvhost {

class Reports {
 public:
  void ReportError(std::string text);
  void ReportMisuse(std::string text);
  std::vector<std::string> errors() const;
  std::vector<std::string> misuses() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
  std::vector<std::string> misuses_;
};

}  // namespace bvhost
