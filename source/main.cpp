// The plug-in's start, message and end functions.
#include "ge_sdk.h"
#include "blinkvane/blinkvanec.h"

Bool PluginStart()
{
	Bool registered;
	{
		// The icon is lent to the registration only: released as this block ends.
		const String iconName("blinkvane.png");
		const String description("blinkvane_c");
		const String name(BLINKVANE_C_NAME);
		AutoBitmap icon(iconName, 1.0);
		registered = RegisterTagPlugin(ID_BLINKVANE_C, name, TAG_VISIBLE | TAG_EXPRESSION, BlinkvaneC::Alloc, description, icon, 0);
	}
	GePrint(registered ? "Blinkvane C initialized." : "Error initializing Blinkvane C.");
	return registered;
}

void PluginEnd()
{
	// The host owns every tag; nothing is left to release.
}

Bool PluginMessage(Int32 id, void* data)
{
	(void)data;
	switch (id)
	{
		case PLUGINMESSAGE_NONE:
			return true;
		case PLUGINMESSAGE_INIT_SYS:
			return g_resource.Init();
		default:
			return false;
	}
}
