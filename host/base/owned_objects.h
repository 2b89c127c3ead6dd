// Host objects the plug-in makes and must free (strings, links, bitmaps,
// resources). What is still here at unload is a leak of the plug-in. Locked:
// documents evaluated on several threads make and free them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace bvhost {

template <class T>
class OwnedObjects {
 public:
  template <class... Args>
  T& Make(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *object;
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace(ref.handleId(), std::move(object));
    return ref;
  }

  // False when the object is not one of these (already freed, or foreign).
  bool Free(const T* object) {
    if (!object) return false;
    std::unique_ptr<T> doomed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = items_.find(object->handleId());
      if (it == items_.end() || it->second.get() != object) return false;
      doomed = std::move(it->second);
      items_.erase(it);
    }
    return true;
  }

  size_t live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  void Clear() {
    std::unordered_map<uint64_t, std::unique_ptr<T>> doomed;
    std::lock_guard<std::mutex> lock(mutex_);
    doomed.swap(items_);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<T>> items_;
};

}  // namespace bvhost
