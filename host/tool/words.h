// Small helpers of words that the session's files share.
#pragma once

#include <string>
#include <vector>

namespace bvtool {

inline std::string Join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// The parameter kinds `set` takes.
inline bool Settable(const std::string& kind) {
  return kind == "BOOL" || kind == "LONG" || kind == "REAL" || kind == "STRING";
}

}  // namespace bvtool
