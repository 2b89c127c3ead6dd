// The failure barrier of the function table. Nothing C++ may cross into the
// plug-in, failures included: an exception thrown inside an entry (the host
// ran out of memory, say) would unwind through the plug-in's frames, which
// are built without exceptions, and skip its clean-up. So every entry is
// filled in as Guarded<entry, function>::Call, which catches, counts the
// failure on the host, and answers what the entry answers when it cannot do
// its work, exactly as a refused request: null, 0, nothing; a few entries
// name another answer (Fail below). It holds for any parameter list.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "bv_host_api.h"
#include "boundary/call_counter.h"

namespace bvhost {

// Counts a failure the barrier contained on the host the entry serves: the
// one its context names (nothing for a null, stale or foreign context).
void CountContainedFailure(Entry e, BvHost ctx) noexcept;
template <class... A>
void CountContainedFailure(Entry e, BvHost ctx, const A&...) noexcept {
  CountContainedFailure(e, ctx);
}

// The failure answer of an entry by its return type.
struct FailByType {
  template <class R, class... A>
  static R Result(const A&...) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, BvTime>) {
      return BvTime{0.0, 1.0};  // the time an unreadable document has
    } else {
      return R{};
    }
  }
};

// A fixed answer: inex_index gives -1 for "in no list".
template <int32_t V>
struct FailWith {
  template <class R, class... A>
  static R Result(const A&...) {
    return static_cast<R>(V);
  }
};

// The last argument: bc_get_int32 gives the default it was handed.
struct FailWithLastArgument {
  template <class R, class... A>
  static R Result(const A&... args) {
    return std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
  }
};

template <Entry E, auto Fn, class Fail = FailByType>
struct Guarded;

template <Entry E, class R, class... A, R (*Fn)(A...), class Fail>
struct Guarded<E, Fn, Fail> {
  static R Call(A... args) noexcept {
    try {
      return Fn(args...);
    } catch (...) {
      CountContainedFailure(E, args...);
      return Fail::template Result<R>(args...);
    }
  }
};

}  // namespace bvhost
