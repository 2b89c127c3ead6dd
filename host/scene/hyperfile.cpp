/*
 * Reads or writes one record of Int32 values, in the direction the constructor fixed. A failed
 * call leaves the values and the position alone and sets an error that stays, so a caller can make
 * a run of calls and check error() once at the end.
 */
#include "scene/hyperfile.h"

#include <utility>

namespace bvhost {

HyperFile::HyperFile(int64_t writeLimit) : Handled(kHandleKind), reading_(false), writeLimit_(writeLimit) {}

HyperFile::HyperFile(std::vector<int32_t> record) : Handled(kHandleKind), reading_(true), values_(std::move(record)) {}

void HyperFile::Fail(const std::string& what) {
  // Keeps the first failure, so that later ones do not hide it.
  if (errorText_.empty()) errorText_ = what;
}

bool HyperFile::ReadInt32(int32_t* v) {
  if (!reading_) {
    Fail("read from a record being written");
    return false;
  }
  if (position_ >= values_.size()) {
    Fail("read past the end of the record (" + std::to_string(values_.size()) + " values)");
    return false;
  }
  const int32_t value = values_[position_++];
  // A null v skips the value; the position has already moved on.
  if (v) *v = value;
  return true;
}

bool HyperFile::WriteInt32(int32_t v) {
  if (reading_) {
    Fail("write to a record being read");
    return false;
  }
  // With a limit of 2 the third write fails; a limit of 0 refuses the first.
  if (writeLimit_ >= 0 && static_cast<int64_t>(values_.size()) >= writeLimit_) {
    Fail("write refused after " + std::to_string(values_.size()) + " values");
    return false;
  }
  values_.push_back(v);
  return true;
}

}  // namespace bvhost
