/*
 * Positions and lengths count bytes, kept within the text and int32_t.
 */
#include "base/host_string.h"

#include <algorithm>
#include <limits>

namespace bvhost {

void HostString::Insert(int32_t pos, const std::string& what) {
  // Checked before the cast: -1 would become huge and append.
  const size_t at = pos <= 0 ? 0 : std::min(static_cast<size_t>(pos), text_.size());
  text_.insert(at, what);
}

int32_t HostString::length() const {
  return static_cast<int32_t>(std::min<size_t>(text_.size(), std::numeric_limits<int32_t>::max()));
}

}  // namespace bvhost
