// The function table handed to the plug-in, filled in one place.
#pragma once

#include <cstdint>

#include "bv_host_api.h"

namespace bvhost {

// Every entry acts on the host that `host` names, and on no other.
BvHostTable MakeHostTable(int32_t apiVersion, BvHost host);

}  // namespace bvhost
