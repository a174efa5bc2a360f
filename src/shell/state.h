#pragma once
// The state registry: one shared object per type, registered by start-up before the first
// command runs. Registration happens on the main thread before any reader exists; lookups may
// come from any thread afterwards.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vd::shell {

class StateRegistry {
public:
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }

  // nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A lookup of an unregistered type is a programming error and stops the program.
  template <class T>
  T& get() const {
    auto object = try_get<T>();
    if (!object) {
      std::fprintf(stderr, "state() called before manage() for %s\n", typeid(T).name());
      std::abort();
    }
    return *object;
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace vd::shell
