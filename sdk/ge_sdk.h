// Everything a plug-in of the host sees of the SDK.
#ifndef GE_SDK_H
#define GE_SDK_H

#include "ge_array.h"
#include "ge_nodedata.h"
#include "ge_resource.h"

// Defined by the plug-in; called by c4d_main.
Bool PluginStart();
void PluginEnd();
Bool PluginMessage(Int32 id, void* data);

// The framework's own bookkeeping of registered types, cleared at the last end.
void GeForgetRegistrations();

enum
{
	PLUGINMESSAGE_NONE = 0,
	PLUGINMESSAGE_INIT_SYS = 1,
};

#endif
