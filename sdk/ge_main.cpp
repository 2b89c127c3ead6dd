// The framework's entry point: the one exported symbol of the library.
#include "ge_internal.h"

#if defined(_WIN32)
#define GE_EXPORT __declspec(dllexport)
#else
#define GE_EXPORT __attribute__((visibility("default")))
#endif

static_assert(API_VERSION == BV_API_VERSION_WINDOWS || API_VERSION == BV_API_VERSION_MACOS,
	"the build demands one of the host's API versions");

// The host's table, read by the inline GeHost(); hidden like every symbol
// but c4d_main.
const BvHostTable* g_geHost;

namespace
{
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
	char* copy = static_cast<char*>(g_geHost->mem_alloc(g_geHost->host, static_cast<Int64>(len + 1), __FILE__, __LINE__));
	if (copy)
		memcpy(copy, path, len + 1);
	return copy;
}

Int32 SystemStart(const BvHostTable* table, const char* path)
{
	if (g_initCount++ != 0)
		return g_refused ? BV_RESULT_VERSION_REFUSED : BV_RESULT_OK;
	if (!table || table->api_version < API_VERSION || !path)
	{
		g_refused = true;
		return BV_RESULT_VERSION_REFUSED;
	}
	g_geHost = table;
	g_path = CopyPath(path);
	return BV_RESULT_OK;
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
		g_geHost->mem_free(g_geHost->host, g_path);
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
		case BV_ACTION_SYSTEM_START:
			return SystemStart(static_cast<const BvHostTable*>(p1), static_cast<const char*>(p3));
		case BV_ACTION_START:
			if (!g_geHost)
				return BV_RESULT_FAILED;
			return PluginStart() ? BV_RESULT_OK : BV_RESULT_FAILED;
		case BV_ACTION_END:
			End();
			return BV_RESULT_OK;
		case BV_ACTION_QUERY:
			return BV_RESULT_QUERY;
		case BV_ACTION_MESSAGE:
			return PluginMessage(static_cast<Int32>(reinterpret_cast<intptr_t>(p1)), p2) ? BV_RESULT_OK : BV_RESULT_UNHANDLED;
		default:
			return BV_RESULT_UNHANDLED;
	}
}
