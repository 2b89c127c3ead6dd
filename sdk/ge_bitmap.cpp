// Bitmaps from the resource folder.
#include "ge_internal.h"

AutoBitmap::AutoBitmap(const String& name, Float pixelRatio) : _bmp(nullptr)
{
	// Without a plug-in path nothing is loaded; _bmp stays null and the destructor has nothing to
	// free.
	if (GePluginPath())
		_bmp = GeHost()->bitmap_load(GeHostContext(), GePluginPath(), name.GetHandle(), pixelRatio);
}

AutoBitmap::~AutoBitmap()
{
	if (_bmp)
		GeHost()->bitmap_free(GeHostContext(), _bmp);
}
