/*
 * Checks names and times by value alone; the first broken rule is reported, so a name holding both
 * NUL and '#' gives kNul.
 */
#include "base/scene_rules.h"

#include <cmath>

namespace bvhost {

NameProblem CheckObjectName(const std::string& name) {
  if (name.empty()) return NameProblem::kEmpty;
  if (name.find('\0') != std::string::npos) return NameProblem::kNul;
  if (name.find('#') != std::string::npos) return NameProblem::kHash;
  return NameProblem::kNone;
}

bool ValidTime(const BvTime& t) { return std::isfinite(t.num) && std::isfinite(t.den) && t.den != 0.0; }

}  // namespace bvhost
