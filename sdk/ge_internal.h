// The framework's own state, shared by its files and hidden from the plug-in.
#ifndef GE_INTERNAL_H
#define GE_INTERNAL_H

#include "ge_sdk.h"

// The library's path as the host gave it at system start; null before that,
// after the last end, or when its copy could not be made.
const char* GePluginPath();

// The framework's bookkeeping of registered types, cleared at the last end.
void GeForgetRegistrations();

#endif
