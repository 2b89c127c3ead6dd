// Every host object the plug-in can hold is reached through an opaque handle.
// Handles are ids from one process-wide table, never addresses: a handle that
// outlived its object, or one of another kind, resolves to nothing instead of
// to freed memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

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

  uint64_t Add(Handled* object);
  void Remove(uint64_t id);
  // Every entry of the function table resolves its context and its handles
  // here: the ones in use now are answered inline from a small direct-mapped
  // cache in front of the map.
  Handled* Find(uint64_t id) {
    const Slot& slot = recent_[id & kRecentMask];
    if (slot.id == id) return slot.object;  // a free slot holds id 0 and null
    return FindAndRemember(id);
  }
  size_t size() const { return live_.size(); }

 private:
  struct Slot {
    uint64_t id = 0;
    Handled* object = nullptr;
  };
  static constexpr size_t kRecentSlots = 1024;
  static constexpr uint64_t kRecentMask = kRecentSlots - 1;

  HandleRegistry() = default;
  Handled* FindAndRemember(uint64_t id);

  uint64_t next_ = 1;
  std::unordered_map<uint64_t, Handled*> live_;
  std::array<Slot, kRecentSlots> recent_{};
};

// Base of every object that can be handed to the plug-in. A copy is a new
// object with a handle of its own; assignment keeps the handle.
class Handled {
 public:
  HandleKind handleKind() const { return kind_; }
  uint64_t handleId() const { return id_; }

  // The value the plug-in sees: the id, spaced so that it is suitably aligned
  // for the SDK's view classes.
  template <class H>
  H handle() const {
    return reinterpret_cast<H>(static_cast<uintptr_t>(id_ << 4));
  }

 protected:
  explicit Handled(HandleKind kind);
  Handled(const Handled& other);
  Handled& operator=(const Handled&) { return *this; }
  virtual ~Handled();

 private:
  HandleKind kind_;
  uint64_t id_;
};

// Resolves a handle of the plug-in to the host object of type T (which names
// its kind as T::kHandleKind), or nullptr.
template <class T, class H>
T* FromHandle(H handle) {
  const auto raw = reinterpret_cast<uintptr_t>(handle);
  if (raw == 0 || (raw & 0xF) != 0) return nullptr;
  Handled* object = HandleRegistry::Instance().Find(static_cast<uint64_t>(raw >> 4));
  if (!object || object->handleKind() != T::kHandleKind) return nullptr;
  return static_cast<T*>(object);
}

}  // namespace bvhost
