// The function table handed to the plug-in, filled in one place.
#pragma once

#include <cstdint>

#include "bv_host_api.h"

namespace bvhost {

BvHostTable MakeHostTable(int32_t apiVersion);

}  // namespace bvhost
