// Host memory. Every request carries its source file and line so the host can
// name the place of a leak.
#ifndef GE_MEMORY_H
#define GE_MEMORY_H

#include "ge_host.h"

inline void* GeAlloc(Int64 size, const char* file, Int32 line) { return GeHost()->mem_alloc(GeHostContext(), size, file, line); }
inline void* GeAllocClear(Int64 size, const char* file, Int32 line) { return GeHost()->mem_alloc_clear(GeHostContext(), size, file, line); }
inline void* GeRealloc(void* p, Int64 size, const char* file, Int32 line) { return GeHost()->mem_realloc(GeHostContext(), p, size, file, line); }
inline void GeFree(void* p)
{
	if (p)
		GeHost()->mem_free(GeHostContext(), p);
}

#define NewMemClear(T, count) static_cast<T*>(GeAllocClear(static_cast<Int64>(sizeof(T)) * (count), __FILE__, __LINE__))
#define DeleteMem(p) (GeFree(p), (p) = nullptr)

template <typename T> T* GeNewObjClear(const char* file, Int32 line)
{
	void* mem = GeAllocClear(static_cast<Int64>(sizeof(T)), file, line);
	return mem ? new (mem, GePlacement()) T : nullptr;
}

// Objects live in zeroed host memory; destruction runs the (virtual) destructor
// and hands the block back.
#define NewObjClear(T) GeNewObjClear<T>(__FILE__, __LINE__)

template <typename T> void GeDeleteObj(T*& p)
{
	if (!p)
		return;
	p->~T();
	GeFree(static_cast<void*>(p));
	p = nullptr;
}
#define DeleteObj(p) GeDeleteObj(p)

#endif
