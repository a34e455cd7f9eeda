// Typed managed states of the application: one shared value per type, the first registration
// wins. Set-up registers them on the main thread; commands and threads look them up anywhere.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace zeph_app::runtime {

class StateRegistry {
 public:
  // Registers the value as the managed T. False (and the value dropped) when a T is
  // already managed or the value is null.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock lock(mu_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The managed T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zeph_app::runtime
