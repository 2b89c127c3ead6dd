// The host's own implementations of the macOS system library functions a
// Mach-O plug-in may import: the C runtime functions the plug-in's SDK layer
// declares, and the lazy-binding helper. They are the functions the link of
// the dylib allows (cmake/macos-sysroot/usr/lib/libSystem.tbd); the Mach-O
// loader binds imports to these and to nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bvhost {

// The address for an imported symbol (its Mach-O name, "_memcpy"), or 0 when
// the host provides no such function.
uintptr_t LibSystemFunction(std::string_view symbol);

// The names it provides, for messages: "_floor, _memcpy, ...".
std::string LibSystemFunctionNames();

}  // namespace bvhost
