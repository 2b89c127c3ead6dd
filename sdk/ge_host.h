// Access to the host's function table, stored by c4d_main at system start.
#ifndef GE_HOST_H
#define GE_HOST_H

#include "ge_types.h"

const BvHostTable* GeHost();
const char* GePluginPath();

#endif
