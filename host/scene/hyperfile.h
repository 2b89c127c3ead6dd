// The stream a tag reads its scene-file record from or writes it to. It holds
// exactly one tag's record, so a read past its end cannot reach a neighbour:
// it fails and sets the error state instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"

namespace bvhost {

class HyperFile : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kHyperFile;

  // An empty record to write to. writeLimit >= 0: writes after that many fail.
  explicit HyperFile(int64_t writeLimit = -1);
  // A record to read.
  explicit HyperFile(std::vector<int32_t> record);
  HyperFile(const HyperFile&) = delete;
  HyperFile& operator=(const HyperFile&) = delete;

  bool reading() const { return reading_; }
  // Past the end, or on a stream being written: false, error set, *v untouched.
  bool ReadInt32(int32_t* v);
  // Beyond the write limit, or on a stream being read: false, error set.
  bool WriteInt32(int32_t v);

  bool error() const { return !errorText_.empty(); }
  const std::string& errorText() const { return errorText_; }
  const std::vector<int32_t>& values() const { return values_; }
  size_t position() const { return position_; }
  size_t unread() const { return values_.size() - position_; }

 private:
  void Fail(const std::string& what);

  bool reading_;
  int64_t writeLimit_ = -1;
  std::vector<int32_t> values_;
  size_t position_ = 0;
  std::string errorText_;
};

}  // namespace bvhost
