#include "runtime/blocking_pool.h"

#include <pthread.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/panic.h"
#include "log/text.h"

namespace zeph_app::runtime {

std::string JoinError::description() const {
  if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
  if (!message) return fmt::format("task {} panicked", task_id);
  // Quoted with backslash escapes, as the path quoting of the log does it.
  return fmt::format("task {} panicked with message {}", task_id,
                     zeph_core::log::quoted_path(std::filesystem::path(*message)));
}

struct BlockingPool::Shared {
  Options options;
  mutable std::mutex mu;
  std::condition_variable wake;     // work queued, or stopping
  std::condition_variable retired;  // a thread ended
  std::deque<Queued> queue;
  std::uint64_t next_id = 1;
  std::size_t live = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : shared_(std::make_shared<Shared>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  shared_->options = options;
}

BlockingPool::~BlockingPool() {
  shutdown();
}

std::uint64_t BlockingPool::submit(Job job) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  const std::uint64_t id = s.next_id++;
  if (s.stopping) {
    lock.unlock();
    job(id, true);
    return id;
  }
  s.queue.push_back(Queued{id, std::move(job)});
  if (s.queue.size() > s.idle && s.live < s.options.max_threads) {
    ++s.live;
    try {
      std::thread t(&BlockingPool::work, shared_);
      (void)pthread_setname_np(t.native_handle(), "zeph-blocking");
      t.detach();
    } catch (...) {
      // No thread now: the job waits for one that is running or for the next submit.
      --s.live;
    }
  }
  s.wake.notify_one();
  return id;
}

void BlockingPool::shutdown() {
  Shared& s = *shared_;
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    dropped.swap(s.queue);
  }
  s.wake.notify_all();
  for (Queued& q : dropped) q.job(q.id, true);
  std::unique_lock lock(s.mu);
  s.retired.wait(lock, [&] { return s.live == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(shared_->mu);
  return shared_->live;
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(shared_->mu);
  return shared_->idle;
}

// Each thread holds the shared state, so a thread that retires after the pool object is
// gone still has its mutex.
void BlockingPool::work(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (!s.queue.empty()) {
      Queued q = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      zeph::run_guarded([&] { q.job(q.id, false); });
      q.job = nullptr;  // the job's captures go before the thread looks for more work
      lock.lock();
      continue;
    }
    if (s.stopping) break;
    ++s.idle;
    const bool woke = s.wake.wait_for(lock, s.options.idle_timeout,
                                      [&] { return s.stopping || !s.queue.empty(); });
    --s.idle;
    if (!woke) break;  // idle for the whole time-out: retire
  }
  --s.live;
  s.retired.notify_all();
}

}  // namespace zeph_app::runtime
