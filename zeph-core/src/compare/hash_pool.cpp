/*
 * Sizes and builds the single arena that hashing runs on, and feeds it photos by falling size. A
 * once_flag guards the build, so a later caller's max_workers changes nothing. Photos are handed
 * out through a shared counter over a sorted index list, which leaves the caller's photos in
 * place.
 */
#include "compare/hash_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <vector>

#include <tbb/parallel_for.h>

#include "log/panic.h"
#include "parallel/pool.h"

namespace zeph_core::compare {

// A request for 12 gives 8, and 0 counts as unset. Otherwise the processors this process may run
// on decide: 2 give 4, 16 give 6.
std::size_t hash_pool_threads(std::optional<std::size_t> max_workers) noexcept {
  if (max_workers && *max_workers > 0) return std::min<std::size_t>(*max_workers, 8);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  const auto n = static_cast<std::size_t>(CPU_COUNT(&set));
  return n == 0 ? 4 : std::clamp<std::size_t>(n, 4, 6);
}

tbb::task_arena& build_hash_pool(std::optional<std::size_t> max_workers) {
  // Leaked on purpose: detached threads may still use it while the process exits.
  static tbb::task_arena* pool = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    const std::size_t threads = hash_pool_threads(max_workers);
    parallel::allow_threads(threads);
    pool = new tbb::task_arena(static_cast<int>(threads));
    pool->initialize();
  });
  return *pool;
}

void for_each_largest_first(tbb::task_arena& pool, std::span<const model::PhotoFile> photos,
                            const std::function<void(std::size_t)>& fn) {
  const std::size_t n = photos.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return photos[a].size > photos[b].size; });
  // Relaxed order is enough: fetch_add alone makes each position unique, and the index list no
  // longer changes.
  std::atomic<std::size_t> next{0};
  pool.execute([&] {
    tbb::parallel_for(0, std::max(1, pool.max_concurrency()), [&](int) {
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;)
        zeph::run_guarded([&] { fn(order[k]); });
    });
  });
}

}  // namespace zeph_core::compare
