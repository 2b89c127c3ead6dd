/*
 * Keeps errors and misuses in two lists that only grow, behind one mutex. Readers get copies, so a
 * report arriving meanwhile cannot disturb what they iterate.
 */
#include "base/reports.h"

#include <utility>

namespace bvhost {

void Reports::ReportError(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(std::move(text));
}

void Reports::ReportMisuse(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  misuses_.push_back(std::move(text));
}

std::vector<std::string> Reports::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<std::string> Reports::misuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misuses_;
}

}  // namespace bvhost
