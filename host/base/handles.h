// Every host object the plug-in can hold is reached through an opaque handle.
// Handles behave like the addresses a real host hands out: the handle of a
// deleted object comes back for the next object made, the most recently freed
// first, as an allocator recycles memory. So a plug-in that keeps a handle
// past its object's life meets another object there, as it would in a real
// host. What the host itself keeps (links, In/Exclude entries) names objects
// by a permanent id besides the handle, so it is never fooled by a recycled
// handle (WeakRef).
//
// Fresh handles can be asked for instead (SetRecycling(false)): each then
// carries a generation, so a handle that outlived its object resolves to
// nothing, never to its successor.
//
// Objects may be made, found and destroyed on several threads at once: a
// lookup takes no lock, making and destroying a handle takes a short one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bvhost {

enum class HandleKind : uint8_t {
  kHost,  // the context of a host's function table
  kNode,
  kContainer,
  kString,
  kHyperFile,
  kDescription,
  kInExclude,
  kCurve,
  kKey,
  kBitmap,
  kResource,
  kLink,
};

class Handled;

class HandleRegistry {
 public:
  static HandleRegistry& Instance() {
    // Never destroyed: host objects may still unregister while statics go away.
    static HandleRegistry* registry = new HandleRegistry;
    return *registry;
  }

  // On (the default): freed handles are handed out again, the last freed
  // first. Off: new handles never repeat one seen before. Handles already
  // out keep their form.
  void SetRecycling(bool on) { recycling_.store(on, std::memory_order_relaxed); }
  bool recycling() const { return recycling_.load(std::memory_order_relaxed); }

  // The object a handle value names, or null. Every entry of the function
  // table resolves its context and its handles here, so it is a plain read
  // of a table in static storage.
  static Handled* Find(uint64_t value);
  // The object in a slot if it is the one with that permanent id, else null.
  // The object is not touched to find out: it may be another thread's,
  // going away meanwhile.
  static Handled* FindExactly(uint32_t slot, uint64_t id);
  size_t size() const { return live_.load(std::memory_order_relaxed); }

 private:
  friend class Handled;

  struct Slot {
    std::atomic<Handled*> object{nullptr};
    std::atomic<uint64_t> id{0};  // the object's permanent id; 0 while free
  };

  static constexpr unsigned kSlotBits = 32;
  static constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
  static constexpr unsigned kGenerationBits = 28;  // what is left of 60 bits
  static constexpr unsigned kChunkBits = 14;
  static constexpr size_t kChunkSize = size_t{1} << kChunkBits;
  static constexpr size_t kMaxChunks = 4096;  // 67 million live handles

  HandleRegistry() = default;
  // Gives the object its slot and handle value, then makes it findable.
  void Add(Handled* object);
  void Remove(const Handled* object);
  static const Slot* SlotAt(uint32_t slot);

  // Zero before any code runs and never destroyed, so a lookup needs no
  // guard; the slots are made by Add and never freed.
  static inline std::array<std::atomic<Slot*>, kMaxChunks> chunks_{};
  std::atomic<bool> recycling_{true};
  std::atomic<size_t> live_{0};
  std::mutex mutex_;            // guards what follows
  std::vector<uint32_t> free_;  // freed slots, the last freed at the back
  std::vector<uint32_t> uses_;  // by slot: how often it was handed out
  uint32_t used_ = 1;           // slots ever used; slot 0 stays empty (the null handle)
};

// Base of every object that can be handed to the plug-in. A copy is a new
// object with a handle of its own; assignment keeps the handle.
class Handled {
 public:
  HandleKind handleKind() const { return kind_; }
  // Permanent: no other object of the process ever has the same id, whatever
  // handle it gets. The host's own bookkeeping goes by it.
  uint64_t handleId() const { return id_; }
  uint32_t handleSlot() const { return slot_; }

  // The value the plug-in sees: spaced so that it is suitably aligned for
  // the SDK's view classes.
  template <class H>
  H handle() const {
    return reinterpret_cast<H>(static_cast<uintptr_t>(value_ << 4));
  }

 protected:
  explicit Handled(HandleKind kind);
  Handled(const Handled& other);
  Handled& operator=(const Handled&) { return *this; }
  virtual ~Handled();

 private:
  friend class HandleRegistry;

  HandleKind kind_;
  uint32_t slot_ = 0;
  uint64_t id_;
  uint64_t value_ = 0;
};

inline const HandleRegistry::Slot* HandleRegistry::SlotAt(uint32_t slot) {
  const size_t chunk = slot >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  const Slot* slots = chunks_[chunk].load(std::memory_order_acquire);
  return slots ? &slots[slot & (kChunkSize - 1)] : nullptr;
}

inline Handled* HandleRegistry::FindExactly(uint32_t slot, uint64_t id) {
  const Slot* s = SlotAt(slot);
  if (!s || s->id.load(std::memory_order_acquire) != id) return nullptr;
  Handled* object = s->object.load(std::memory_order_acquire);
  // Ids never repeat: the same id after the read means the object read is
  // the one with that id.
  return s->id.load(std::memory_order_acquire) == id ? object : nullptr;
}

inline Handled* HandleRegistry::Find(uint64_t value) {
  const auto slot = static_cast<uint32_t>(value & kSlotMask);
  const Slot* s = SlotAt(slot);
  Handled* object = s ? s->object.load(std::memory_order_acquire) : nullptr;
  // A bare slot is an address: whatever lives there answers. A handle with a
  // generation answers only for the object it was made for.
  if (!object || (value != slot && object->value_ != value)) return nullptr;
  return object;
}

// A reference to a host object that does not keep it alive: it resolves to
// the object while it lives and to null after, also when another object has
// been given the same handle since.
class WeakRef {
 public:
  WeakRef() = default;
  explicit WeakRef(const Handled* object)
      : id_(object ? object->handleId() : 0), slot_(object ? object->handleSlot() : 0) {}

  // The object, when it still lives and is a T (which names its kind as
  // T::kHandleKind); else null.
  template <class T>
  T* Get() const {
    Handled* object = id_ != 0 ? HandleRegistry::FindExactly(slot_, id_) : nullptr;
    if (!object || object->handleKind() != T::kHandleKind) return nullptr;
    return static_cast<T*>(object);
  }
  // The referred object's permanent id; 0 for a reference to nothing.
  uint64_t id() const { return id_; }

 private:
  uint64_t id_ = 0;
  uint32_t slot_ = 0;
};

// Fresh handles while it lives, for a test that needs a handle to stay stale
// after its object went.
class FreshHandles {
 public:
  FreshHandles() : was_(HandleRegistry::Instance().recycling()) { HandleRegistry::Instance().SetRecycling(false); }
  ~FreshHandles() { HandleRegistry::Instance().SetRecycling(was_); }
  FreshHandles(const FreshHandles&) = delete;
  FreshHandles& operator=(const FreshHandles&) = delete;

 private:
  bool was_;
};

// Resolves a handle of the plug-in to the host object of type T (which names
// its kind as T::kHandleKind), or nullptr.
template <class T, class H>
T* FromHandle(H handle) {
  const auto raw = reinterpret_cast<uintptr_t>(handle);
  if (raw == 0 || (raw & 0xF) != 0) return nullptr;
  Handled* object = HandleRegistry::Find(static_cast<uint64_t>(raw >> 4));
  if (!object || object->handleKind() != T::kHandleKind) return nullptr;
  return static_cast<T*>(object);
}

}  // namespace bvhost
