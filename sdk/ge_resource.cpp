// The plug-in's resource folder "res", loaded once beside the library.
#include "ge_internal.h"

GeResource g_resource;

Bool GeResource::Init()
{
	if (_tried)
		return _loaded;
	if (!g_geHost || !GePluginPath())
		return false;
	_tried = true;
	_handle = GeHost()->resource_load(GeHostContext(), GePluginPath(), "res");
	_loaded = _handle != nullptr;
	return _loaded;
}

void GeResource::Free()
{
	if (_handle && g_geHost)
		GeHost()->resource_free(GeHostContext(), _handle);
	_handle = nullptr;
	_tried = false;
	_loaded = false;
}
