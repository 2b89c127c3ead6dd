// Access to the host's function table, stored by c4d_main at system start.
#ifndef GE_HOST_H
#define GE_HOST_H

#include "ge_types.h"

// Read inline: every wrapper asks for the table once per host call, and the
// evaluation makes several of them per frame. Every member of the table takes
// the table's own context first:
//   GeHost()->print(GeHostContext(), text);
// Hidden where the format has it, so that a read is one load relative to the
// code rather than one through the address table first.
#if defined(__ELF__) || defined(__APPLE__)
extern const BvHostTable* g_geHost __attribute__((visibility("hidden")));
#else
extern const BvHostTable* g_geHost;
#endif
inline const BvHostTable* GeHost()
{
	return g_geHost;
}
inline BvHost GeHostContext() { return g_geHost->host; }

#endif
