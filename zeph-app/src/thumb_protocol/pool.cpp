/*
 * Worker threads take tasks from one queue guarded by `mu_` and sleep on `wake_` while it is
 * empty. The waiting templates in the header go through submit(), and work() runs each task
 * outside the lock. Shutdown sets `stopping_`, wakes the workers and joins them.
 */
#include "thumb_protocol/pool.h"

#include <algorithm>
#include <system_error>

#include <pthread.h>

#include <fmt/format.h>

namespace zeph_app::thumb_protocol {

std::size_t thumb_pool_size(std::optional<unsigned> processors) noexcept {
  if (!processors || *processors == 0) return 4;
  return std::clamp<std::size_t>(*processors, 2, 6);
}

ThumbPool::ThumbPool(std::size_t threads) {
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { work(); });
      const std::string name = fmt::format("zeph-thumb-{}", i);
      (void)pthread_setname_np(workers_.back().native_handle(), name.c_str());
    }
  } catch (...) {
    {
      // The destructor does not run when the constructor throws, and destroying a joinable
      // std::thread ends the process, so the workers already started are stopped and joined here.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    throw;
  }
}

ThumbPool::~ThumbPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThumbPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThumbPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end a worker: it leaves only once the queue is empty, so tasks
      // already queued still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    zeph::run_guarded(task);
  }
}

std::expected<ThumbPool*, std::string> build_thumb_pool() {
  static std::mutex mu;
  static std::unique_ptr<ThumbPool> pool;
  std::lock_guard lock(mu);
  // A failed build leaves `pool` null, so the next call tries again.
  if (pool) return pool.get();
  try {
    const unsigned n = std::thread::hardware_concurrency();
    pool = std::make_unique<ThumbPool>(thumb_pool_size(n == 0 ? std::nullopt : std::optional(n)));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("thumb pool build failed: {}", e.what()));
  }
  return pool.get();
}

}  // namespace zeph_app::thumb_protocol
