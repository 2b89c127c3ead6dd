#include "scene/track.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>

#include "base/doc_time.h"
#include "scene/object.h"

namespace bvhost {

namespace {

// A time with its sign in the numerator; one that is no time counts as 0.
BvTime Normal(const BvTime& t) {
  if (!std::isfinite(t.num) || !std::isfinite(t.den) || t.den == 0.0) return {0.0, 1.0};
  if (t.den < 0.0) return {-t.num, -t.den};
  return t;
}

// Rounding keeps order, so two quotients that differ order their times
// exactly; only equal ones need the exact products.
double Quotient(const BvTime& normal) { return normal.num / normal.den; }

__extension__ typedef unsigned __int128 Wide;

// x * y exactly: sign * magnitude * 2^exponent, the magnitude of 105 or 106
// bits (the two 53-bit significands multiplied).
struct Product {
  int sign = 0;
  Wide magnitude = 0;
  int exponent = 0;
};

Product Multiply(double x, double y) {
  Product p;
  if (x == 0.0 || y == 0.0) return p;
  int ex = 0, ey = 0;
  const auto mx = static_cast<int64_t>(std::ldexp(std::frexp(x, &ex), 53));
  const auto my = static_cast<int64_t>(std::ldexp(std::frexp(y, &ey), 53));
  p.sign = (mx < 0) == (my < 0) ? 1 : -1;
  p.magnitude = static_cast<Wide>(mx < 0 ? -mx : mx) * static_cast<Wide>(my < 0 ? -my : my);
  p.exponent = ex + ey - 106;
  return p;
}

int Bits(Wide v) {
  const auto high = static_cast<uint64_t>(v >> 64);
  return high ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(static_cast<uint64_t>(v));
}

int Compare(const Product& l, const Product& r) {
  if (l.sign != r.sign) return l.sign < r.sign ? -1 : 1;
  if (l.sign == 0) return 0;
  int order = 0;
  const int lTop = Bits(l.magnitude) + l.exponent, rTop = Bits(r.magnitude) + r.exponent;
  if (lTop != rTop) {
    order = lTop < rTop ? -1 : 1;
  } else {
    // Equal tops: the exponents differ by at most one bit.
    const Wide lm = l.exponent > r.exponent ? l.magnitude << (l.exponent - r.exponent) : l.magnitude;
    const Wide rm = r.exponent > l.exponent ? r.magnitude << (r.exponent - l.exponent) : r.magnitude;
    order = lm < rm ? -1 : (lm > rm ? 1 : 0);
  }
  return l.sign > 0 ? order : -order;
}

// Two normal times whose quotients are equal: their cross products decide.
int CompareExactly(const BvTime& a, const BvTime& b) {
  if (a.num == b.num && a.den == b.den) return 0;
  return Compare(Multiply(a.num, b.den), Multiply(b.num, a.den));
}

int CompareNormal(const BvTime& a, double qa, const BvTime& b, double qb) {
  if (qa != qb) return qa < qb ? -1 : 1;
  return CompareExactly(a, b);
}

}  // namespace

int CompareKeyTime(const BvTime& a, const BvTime& b) {
  const BvTime x = Normal(a), y = Normal(b);
  return CompareNormal(x, Quotient(x), y, Quotient(y));
}

namespace {
std::atomic<size_t> heldKeys{0};
std::atomic<uint64_t> refusedKeys{0};

// Takes count keys of what the process may hold; false, taking nothing, when
// they do not fit.
bool Take(size_t count) {
  size_t held = heldKeys.load(std::memory_order_relaxed);
  do {
    if (count > kMaxHeldKeys - held) {
      refusedKeys.fetch_add(count, std::memory_order_relaxed);
      return false;
    }
  } while (!heldKeys.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
  return true;
}
}  // namespace

size_t HeldKeys() { return heldKeys.load(std::memory_order_relaxed); }
uint64_t RefusedKeys() { return refusedKeys.load(std::memory_order_relaxed); }

Curve::~Curve() { heldKeys.fetch_sub(at_.size(), std::memory_order_relaxed); }

bool Curve::Fits(size_t count) { return count <= kMaxHeldKeys - HeldKeys(); }

BvGeData Curve::ValueOf(size_t i) const {
  BvGeData v{};
  v.type = types_[i];
  const uint64_t bits = bits_[i];
  switch (v.type) {
    case BV_DA_LONG: v.i32 = static_cast<int32_t>(static_cast<uint32_t>(bits)); break;
    case BV_DA_LLONG: v.i64 = static_cast<int64_t>(bits); break;
    case BV_DA_REAL: std::memcpy(&v.real, &bits, sizeof bits); break;
    default: break;
  }
  return v;
}

// A value of another type is none a key holds: it is kept as no value.
void Curve::SetValueOf(size_t i, const BvGeData& v) {
  uint64_t bits = 0;
  uint8_t type = BV_DA_NIL;
  switch (v.type) {
    case BV_DA_LONG: bits = static_cast<uint32_t>(v.i32), type = BV_DA_LONG; break;
    case BV_DA_LLONG: bits = static_cast<uint64_t>(v.i64), type = BV_DA_LLONG; break;
    case BV_DA_REAL: std::memcpy(&bits, &v.real, sizeof bits), type = BV_DA_REAL; break;
    default: break;
  }
  types_[i] = type;
  bits_[i] = bits;
}

size_t Curve::After(const BvTime& t) const {
  const BvTime normal = Normal(t);
  const double q = Quotient(normal);
  const size_t count = at_.size();
  if (count == 0) return 0;
  // Past every key of a smaller or equal quotient, each halving step a
  // conditional move; both places the next step may look at are fetched
  // meanwhile.
  const double* first = at_.data();
  const double* base = first;
  size_t n = count;
  while (n > 1) {
    const size_t half = n / 2;
    __builtin_prefetch(base + half / 2);
    __builtin_prefetch(base + half + half / 2);
    base = base[half] <= q ? base + half : base;
    n -= half;
  }
  size_t after = static_cast<size_t>(base - first) + (*base <= q ? 1 : 0);
  // Keys of the same quotient that lie after t exactly go back behind it.
  while (after > 0 && at_[after - 1] == q && CompareExactly(Normal(times_[after - 1]), normal) > 0) --after;
  return after;
}

// Room in every array first: a failure to grow leaves them all as they were,
// and the inserts of plain values that follow cannot fail.
void Curve::Insert(size_t pos, const BvTime& time) {
  const size_t n = at_.size() + 1;
  const auto room = [n](auto& v) {
    if (v.capacity() < n) v.reserve(std::max(n, v.capacity() * 2));
  };
  room(at_);
  room(times_);
  room(types_);
  room(bits_);
  const auto at = [pos](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(pos); };
  at_.insert(at(at_), Quotient(Normal(time)));
  times_.insert(at(times_), time);
  types_.insert(at(types_), static_cast<uint8_t>(BV_DA_NIL));
  bits_.insert(at(bits_), 0);
}

Key* Curve::AddKey(const BvTime& time, int32_t* index) {
  if (!Take(1)) return nullptr;
  // Keys mostly come in time order: one comparison with the last finds the end.
  const bool last = times_.empty() || CompareKeyTime(time, times_.back()) >= 0;
  const size_t pos = last ? times_.size() : After(time);
  try {
    Insert(pos, time);
  } catch (...) {
    heldKeys.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
  // The handle before goes first, so that the new one may take its place.
  handed_.reset();
  handed_ = std::make_unique<Key>(*this, pos);
  if (index) *index = static_cast<int32_t>(pos);
  return handed_.get();
}

bool Curve::Append(const BvTime& time, const BvGeData& value) {
  if (!Take(1)) return false;
  handed_.reset();
  try {
    Insert(times_.size(), time);
  } catch (...) {
    heldKeys.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
  SetValueOf(times_.size() - 1, value);
  return true;
}

void Curve::SortByTime() {
  const size_t n = times_.size();
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) sorted = CompareKeyTime(times_[i - 1], times_[i]) <= 0;
  if (sorted) return;
  handed_.reset();
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [this](uint32_t a, uint32_t b) { return CompareKeyTime(times_[a], times_[b]) < 0; });
  // One array at a time, so that a single copy is held beside the curve.
  const auto permute = [&order](auto& v) {
    auto moved = v;
    for (size_t i = 0; i < order.size(); ++i) moved[i] = v[order[i]];
    v.swap(moved);
  };
  permute(at_);
  permute(times_);
  permute(types_);
  permute(bits_);
}

std::optional<BvGeData> Curve::ValueAt(const BvTime& t) const {
  if (at_.empty()) return std::nullopt;
  // A binary search, as a host plays a long curve: the first key after t,
  // and the one before it is the latest added at or before t. Nothing is
  // remembered between calls, so documents evaluated on several threads may
  // read one curve at once.
  const size_t after = After(t);
  return ValueOf(after == 0 ? 0 : after - 1);
}

Track::Track(GuardedCalls& calls, const BvDescID& id) : Node(calls, kNodeKind), id_(SanitizeDescId(id)) {}

Track::~Track() = default;

Document* Track::document() const { return object_ ? object_->document() : nullptr; }

std::string Track::Describe() const {
  std::string text = "track " + std::to_string(parameter());
  if (object_) text += " of " + object_->Describe();
  return text;
}

Curve& Track::CreateCurve() {
  if (!curve_) curve_ = std::make_unique<Curve>(*this);
  return *curve_;
}

std::optional<BvGeData> Track::ValueAt(const BvTime& t) const { return curve_ ? curve_->ValueAt(t) : std::nullopt; }

std::optional<int32_t> Track::Int32AtFrame(int32_t frame, int32_t fps) const {
  const auto v = ValueAt(TimeOfFrame(frame, fps));
  if (!v) return std::nullopt;
  return Int32Of(*v);
}

int CompareDescId(const BvDescID& a, const BvDescID& b) {
  const BvDescID x = SanitizeDescId(a);
  const BvDescID y = SanitizeDescId(b);
  const int32_t depth = std::min(x.depth, y.depth);
  for (int32_t i = 0; i < depth; ++i) {
    const BvDescLevel& l = x.level[i];
    const BvDescLevel& r = y.level[i];
    if (l.id != r.id) return l.id < r.id ? -1 : 1;
    if (l.dtype != r.dtype) return l.dtype < r.dtype ? -1 : 1;
    if (l.creator != r.creator) return l.creator < r.creator ? -1 : 1;
  }
  return x.depth == y.depth ? 0 : (x.depth < y.depth ? -1 : 1);
}

BvDescID SanitizeDescId(const BvDescID& id) {
  BvDescID out{};
  out.depth = std::clamp<int32_t>(id.depth, 0, BV_DESCID_MAX_DEPTH);
  for (int32_t i = 0; i < out.depth; ++i) out.level[i] = id.level[i];
  return out;
}

int32_t Int32Of(const BvGeData& v) {
  switch (v.type) {
    case BV_DA_LONG: return v.i32;
    case BV_DA_LLONG: return static_cast<int32_t>(static_cast<uint32_t>(v.i64));
    case BV_DA_REAL:
      if (std::isnan(v.real)) return 0;
      if (v.real >= 2147483647.0) return std::numeric_limits<int32_t>::max();
      if (v.real <= -2147483648.0) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(v.real);
    default: return 0;
  }
}

}  // namespace bvhost
