// Every allocation the host test program makes through operator new is
// counted, so that a test can show that something takes none.
#pragma once

#include <cstdint>

namespace bvtest {
uint64_t AllocationCount();
}  // namespace bvtest
