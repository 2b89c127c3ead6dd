// Everything a plug-in of the host sees of the SDK.
#ifndef GE_SDK_H
#define GE_SDK_H

#include "ge_memory.h"
#include "ge_nodedata.h"
#include "ge_resource.h"

// Defined by the plug-in; called by c4d_main.
Bool PluginStart();
void PluginEnd();
Bool PluginMessage(Int32 id, void* data);

enum
{
	PLUGINMESSAGE_NONE = BV_PLUGINMESSAGE_NONE,
	PLUGINMESSAGE_INIT_SYS = BV_PLUGINMESSAGE_INIT_SYS,
};

#endif
