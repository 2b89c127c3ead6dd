#include "base/interrupt.h"

#include <atomic>

namespace bvhost {

namespace {
// Lock-free, so a signal handler may set it.
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the request");
}  // namespace

void RequestInterrupt() noexcept { g_interrupt.store(true, std::memory_order_relaxed); }
bool InterruptRequested() noexcept { return g_interrupt.load(std::memory_order_relaxed); }
void ClearInterrupt() noexcept { g_interrupt.store(false, std::memory_order_relaxed); }

}  // namespace bvhost
