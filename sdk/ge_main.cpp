// The framework's entry point: the one exported symbol of the library.
#include "ge_sdk.h"

#if defined(_WIN32)
#define GE_EXPORT __declspec(dllexport)
#else
#define GE_EXPORT __attribute__((visibility("default")))
#endif

// The host's table, read by the inline GeHost(); hidden like every symbol
// but c4d_main.
const BvHostTable* g_geHost;

namespace
{
enum
{
	ACTION_SYSTEM_START = 1,
	ACTION_START = 2,
	ACTION_END = 3,
	ACTION_QUERY = 4,
	ACTION_MESSAGE = 6,
};

// Plain variables: the host calls the entry point from one thread at a time.
Int32 g_initCount;
char* g_path;
// A start refused for the host's version or a missing path stays refused
// until the matching end, so nothing ever calls into a table that was turned
// down.
Bool g_refused;

char* CopyPath(const char* path)
{
	const size_t len = strlen(path);
	char* copy = static_cast<char*>(g_geHost->mem_alloc(static_cast<Int64>(len + 1), __FILE__, __LINE__));
	if (copy)
		memcpy(copy, path, len + 1);
	return copy;
}

Int32 SystemStart(const BvHostTable* table, const char* path)
{
	if (g_initCount++ != 0)
		return g_refused ? -3 : 1;
	if (!table || table->api_version < API_VERSION || !path)
	{
		g_refused = true;
		return -3;
	}
	g_geHost = table;
	g_path = CopyPath(path);
	return 1;
}

void End()
{
	// An end without a start must not push the counter below zero, or the
	// next system start would be taken for a nested one.
	if (g_initCount <= 0 || --g_initCount != 0)
		return;
	if (g_geHost)
	{
		PluginEnd();
		g_resource.Free();
		GeForgetRegistrations();
		g_geHost->mem_free(g_path);
	}
	g_path = nullptr;
	g_geHost = nullptr;
	g_refused = false;
}
} // namespace

const char* GePluginPath() { return g_path; }

extern "C" GE_EXPORT Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3)
{
	switch (action)
	{
		case ACTION_SYSTEM_START:
			return SystemStart(static_cast<const BvHostTable*>(p1), static_cast<const char*>(p3));
		case ACTION_START:
			if (!g_geHost)
				return 0;
			return PluginStart() ? 1 : 0;
		case ACTION_END:
			End();
			return 1;
		case ACTION_QUERY:
			return 5;
		case ACTION_MESSAGE:
			return PluginMessage(static_cast<Int32>(reinterpret_cast<intptr_t>(p1)), p2) ? 1 : -1;
		default:
			return -1;
	}
}

GeResource g_resource;

Bool GeResource::Init()
{
	if (_tried)
		return _loaded;
	if (!g_geHost || !g_path)
		return false;
	_tried = true;
	_handle = g_geHost->resource_load(g_path, "res");
	_loaded = _handle != nullptr;
	return _loaded;
}

void GeResource::Free()
{
	if (_handle && g_geHost)
		g_geHost->resource_free(_handle);
	_handle = nullptr;
	_tried = false;
	_loaded = false;
}

AutoBitmap::AutoBitmap(const String& name, Float pixelRatio) : _bmp(nullptr)
{
	if (g_path)
		_bmp = g_geHost->bitmap_load(g_path, name.GetHandle(), pixelRatio);
}

AutoBitmap::~AutoBitmap()
{
	if (_bmp)
		g_geHost->bitmap_free(_bmp);
}

void GePrint(const String& str) { g_geHost->print(str.GetHandle()); }

Bool QuestionDialog(const String& text) { return g_geHost->question_dialog(text.GetHandle()) != 0; }
