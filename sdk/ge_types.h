// Basic types of the SDK, and the little of the C runtime the plug-in uses.
// No standard-library header: the macOS target has none, so what is needed is
// declared here.
#ifndef GE_TYPES_H
#define GE_TYPES_H

#include "bv_host_api.h"

typedef int16_t Int16;
typedef int32_t Int32;
typedef uint32_t UInt32;
typedef int64_t Int64;
typedef uint64_t UInt64;
typedef int64_t Int;
typedef bool Bool;
typedef double Float;
typedef double Float64;
typedef char Char;
typedef unsigned char UChar;

#define LIMIT_MIN_INT32 (-2147483647 - 1)
#define LIMIT_MAX_INT32 2147483647
#define LIMIT_MAX_INT64 9223372036854775807LL

extern "C"
{
double floor(double x);
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
size_t strlen(const char* s);
}

// Placement construction without <new>; the tag keeps it apart from the
// standard placement form so the two can never clash.
struct GePlacement
{
};
inline void* operator new(size_t, void* p, GePlacement) noexcept { return p; }
inline void operator delete(void*, void*, GePlacement) noexcept {}

#endif
