// A mutex that remembers when a holder left by an exception: later holders can see that the
// guarded data may be half-updated and choose to skip their work or to go on regardless.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace zeph_core::sync {

template <typename T, typename Mutex = std::mutex>
class PoisonMutex {
 public:
  // Exclusive access; marks the mutex poisoned when dropped during stack unwinding.
  class Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true, std::memory_order_relaxed);
    }
    bool poisoned() const noexcept { return owner_->poisoned_.load(std::memory_order_relaxed); }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }
    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }

   private:
    PoisonMutex* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_;
  };

  // Shared access for a reader-writer mutex; a reader never poisons.
  class SharedGuard {
   public:
    explicit SharedGuard(PoisonMutex& owner) : owner_(&owner), lock_(owner.mutex_) {}
    bool poisoned() const noexcept { return owner_->poisoned_.load(std::memory_order_relaxed); }
    const T& operator*() const noexcept { return owner_->value_; }
    const T* operator->() const noexcept { return &owner_->value_; }

   private:
    PoisonMutex* owner_;
    std::shared_lock<Mutex> lock_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }
  SharedGuard lock_shared() requires std::is_same_v<Mutex, std::shared_mutex> {
    return SharedGuard(*this);
  }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zeph_core::sync
