/*
 * Fills level 0 and sets depth 1; everything else stays zero.
 */
#include "base/desc_id.h"

namespace bvhost {

BvDescID MakeDescId(int32_t id, int32_t dtype, int32_t creator) {
  BvDescID out{};
  out.depth = 1;
  out.level[0] = BvDescLevel{id, dtype, creator};
  return out;
}

}  // namespace bvhost
