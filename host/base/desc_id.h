// Parameter ids as the plug-in's DescIDs name them: what a button press, a
// track and a description element are addressed by.
#pragma once

#include <cstdint>

#include "bv_host_api.h"

namespace bvhost {

// A one-level DescID.
BvDescID MakeDescId(int32_t id, int32_t dtype = BV_DTYPE_NONE, int32_t creator = 0);

}  // namespace bvhost
