// The plug-in's resource folder and bitmaps loaded from it.
#ifndef GE_RESOURCE_H
#define GE_RESOURCE_H

#include "ge_string.h"

class BaseBitmap;

// The framework's one resource: the folder "res" beside the library, loaded
// once. Plain data so that it needs no constructor or destructor at load and
// unload of the library.
class GeResource
{
public:
	Bool Init();
	void Free();
	BvResource GetHandle() const { return _handle; }

	BvResource _handle;
	Bool _tried;
	Bool _loaded;
};

extern GeResource g_resource;

// A bitmap from the resource folder, released when it goes out of scope.
class AutoBitmap
{
public:
	AutoBitmap(const String& name, Float pixelRatio = 1.0);
	~AutoBitmap();
	AutoBitmap(const AutoBitmap&) = delete;
	AutoBitmap& operator=(const AutoBitmap&) = delete;
	operator BaseBitmap*() const { return reinterpret_cast<BaseBitmap*>(_bmp); }

private:
	BvBitmap _bmp;
};

#endif
