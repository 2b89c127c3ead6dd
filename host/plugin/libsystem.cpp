#include "plugin/libsystem.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bvhost {

namespace {

// The loader binds every lazy pointer when it loads the library, so the stubs
// never call the binder; reaching it would mean a binding was missed.
void StubBinderReached() {
  std::fputs("blinkvane host: a Mach-O lazy stub called dyld_stub_binder, whose binding was missed\n", stderr);
  std::abort();
}

template <typename F>
uintptr_t Address(F* function) {
  return reinterpret_cast<uintptr_t>(function);
}

struct Function {
  const char* name;
  uintptr_t address;
};

// Both systems pass arguments alike on x86-64, so the C library's own
// functions serve as they are.
const Function kFunctions[] = {
    {"_floor", Address<double(double)>(&::floor)},
    {"_memcpy", Address<void*(void*, const void*, size_t)>(&::memcpy)},
    {"_memmove", Address<void*(void*, const void*, size_t)>(&::memmove)},
    {"_memset", Address<void*(void*, int, size_t)>(&::memset)},
    {"_strlen", Address<size_t(const char*)>(&::strlen)},
    {"dyld_stub_binder", Address(&StubBinderReached)},
};

}  // namespace

uintptr_t LibSystemFunction(std::string_view symbol) {
  for (const Function& f : kFunctions)
    if (symbol == f.name) return f.address;
  return 0;
}

std::string LibSystemFunctionNames() {
  std::string names;
  for (const Function& f : kFunctions) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

}  // namespace bvhost
