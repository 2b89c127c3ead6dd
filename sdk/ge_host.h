// Access to the host's function table, stored by c4d_main at system start.
#ifndef GE_HOST_H
#define GE_HOST_H

#include "ge_types.h"

// Read inline: every wrapper asks for the table once per host call, and the
// evaluation makes several of them per frame. Every member of the table takes
// the table's own context first:
//   GeHost()->print(GeHostContext(), text);
extern const BvHostTable* g_geHost;
inline const BvHostTable* GeHost() { return g_geHost; }
inline BvHost GeHostContext() { return g_geHost->host; }

#endif
