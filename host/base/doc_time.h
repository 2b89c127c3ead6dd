// Document time: rational times (numerator over denominator, both doubles)
// and the frame numbers the host shows for them.
#pragma once

#include <cstdint>

#include "bv_host_api.h"

namespace bvhost {

inline BvTime MakeTime(double num, double den) { return BvTime{num, den}; }
inline BvTime TimeOfFrame(int32_t frame, int32_t fps) {
  return BvTime{static_cast<double>(frame), static_cast<double>(fps)};
}

// trunc(floor(fps * num) / floor(den)); NaN gives 0 and values beyond the
// Int32 range saturate.
int32_t FrameOf(const BvTime& t, int32_t fps);

// Exact order of two times: -1, 0 or 1. A time whose denominator is not
// positive (after moving its sign to the numerator) or not finite counts as 0.
int CompareTime(const BvTime& a, const BvTime& b);

}  // namespace bvhost
