// How many threads of a oneTBB arena run at the same time: each of `tasks` tasks holds its
// thread until all of them run, or until a few seconds passed (an arena with fewer threads).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace zeph_testing {

inline std::size_t threads_seen_at_once(tbb::task_arena& arena, std::size_t tasks) {
  using Clock = std::chrono::steady_clock;
  std::atomic<std::size_t> running{0};
  std::mutex lock;
  std::set<std::thread::id> ids;
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, tasks, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          {
            const std::lock_guard guard(lock);
            ids.insert(std::this_thread::get_id());
          }
          running.fetch_add(1);
          while (running.load() < tasks && Clock::now() < give_up) std::this_thread::yield();
        },
        tbb::simple_partitioner());
  });
  return ids.size();
}

}  // namespace zeph_testing
