// Host strings: 8-bit text behind BvString. The plug-in makes and frees them.
#pragma once

#include <cstdint>
#include <string>

#include "base/handles.h"

namespace bvhost {

class HostString : public Handled {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kString;

  explicit HostString(std::string text = {}) : Handled(kHandleKind), text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Inserts at pos, clamped into [0, length].
  void Insert(int32_t pos, const std::string& what);
  int32_t length() const;

 private:
  std::string text_;
};

}  // namespace bvhost
