// What a fake saw, appended from any thread and awaited by the test (tests only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace zeph_testing {

template <typename T>
class RecordList {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  std::vector<T> all() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  // True once `count` items are there, waiting at most `timeout`.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace zeph_testing
