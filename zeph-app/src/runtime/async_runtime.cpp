/*
 * Runs posted tasks on a fixed set of threads fed from one queue. A mutex guards the queue and the
 * stop flag; workers sleep on the condition variable until either changes.
 */
#include "runtime/async_runtime.h"

#include <pthread.h>

#include <algorithm>

#include <fmt/format.h>

#include "log/panic.h"
#include "parallel/pool.h"

namespace zeph_app::runtime {
namespace {

// Set by each worker on entry, so on_worker() needs no lock or thread list.
thread_local const AsyncRuntime* t_current = nullptr;

}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t threads) {
  if (threads == 0) threads = zeph_core::parallel::cpu_count();
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { work(); });
      const std::string name = fmt::format("zeph-rt-{}", i);
      (void)pthread_setname_np(workers_.back().native_handle(), name.c_str());
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // terminates the process.
    shutdown();
    for (auto& t : workers_) t.join();
    throw;
  }
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void AsyncRuntime::post(Task task) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  // Run after the lock is released, since the task may itself post.
  zeph::run_guarded(task);
}

void AsyncRuntime::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
}

bool AsyncRuntime::on_worker() const noexcept {
  return t_current == this;
}

void AsyncRuntime::work() {
  t_current = this;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Tests the queue, not stopping_, so queued tasks are finished before a worker leaves.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    zeph::run_guarded(task);
  }
}

}  // namespace zeph_app::runtime
