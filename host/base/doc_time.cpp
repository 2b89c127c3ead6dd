#include "base/doc_time.h"

#include <cmath>
#include <limits>

namespace bvhost {

int32_t FrameOf(const BvTime& t, int32_t fps) {
  const double q = std::floor(static_cast<double>(fps) * t.num) / std::floor(t.den);
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (q <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(q);
}

namespace {
struct Normal {
  long double num;
  long double den;
};

Normal Normalize(const BvTime& t) {
  if (!std::isfinite(t.num) || !std::isfinite(t.den) || t.den == 0.0) return {0.0L, 1.0L};
  if (t.den < 0.0) return {-static_cast<long double>(t.num), -static_cast<long double>(t.den)};
  return {t.num, t.den};
}
}  // namespace

int CompareTime(const BvTime& a, const BvTime& b) {
  // Times are made from whole frame numbers and rates, so the cross products
  // are exact in long double.
  const Normal x = Normalize(a);
  const Normal y = Normalize(b);
  const long double l = x.num * y.den;
  const long double r = y.num * x.den;
  return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace bvhost
