#include "parallel/pool.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <tbb/global_control.h>

namespace zeph_core::parallel {
namespace {

struct Pool {
  std::mutex lock;
  std::unique_ptr<tbb::task_arena> arena;
  std::size_t threads = 0;
  bool limited = false;  // sized by a worker limit rather than the processors
};

Pool& pool() {
  static Pool p;
  return p;
}

void build(Pool& p, std::size_t threads, bool limited) {
  allow_threads(threads);
  p.arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads));
  p.arena->initialize();
  p.threads = threads;
  p.limited = limited;
}

}  // namespace

std::size_t cpu_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

void configure_data_pool(std::optional<std::uint64_t> max_workers) {
  // The arena counts threads in an int.
  constexpr std::uint64_t kMostThreads = std::numeric_limits<int>::max();
  const bool limited = max_workers && *max_workers > 0;
  const std::size_t threads =
      limited ? static_cast<std::size_t>(std::min(*max_workers, kMostThreads)) : cpu_count();
  auto& p = pool();
  std::lock_guard guard(p.lock);
  if (p.arena && p.threads == threads) {
    p.limited = limited;
    return;
  }
  build(p, threads, limited);
}

tbb::task_arena& data_pool() {
  auto& p = pool();
  std::lock_guard guard(p.lock);
  if (!p.arena) build(p, cpu_count(), false);
  return *p.arena;
}

std::size_t data_pool_threads() {
  data_pool();
  return pool().threads;
}

std::optional<std::size_t> data_pool_limit() {
  auto& p = pool();
  std::lock_guard guard(p.lock);
  if (!p.limited) return std::nullopt;
  return p.threads;
}

void allow_threads(std::size_t threads) {
  static std::mutex lock;
  // Kept to the end of the process, like the pools that rely on it.
  static tbb::global_control* raised = nullptr;
  const std::lock_guard guard(lock);
  using tbb::global_control;
  if (threads <= global_control::active_value(global_control::max_allowed_parallelism)) return;
  // Of two active limits the lower one holds: the old one goes first.
  delete raised;
  raised = new global_control(global_control::max_allowed_parallelism, threads);
}

}  // namespace zeph_core::parallel
