// The process-wide data-parallel pool: one oneTBB arena that the metadata step and later
// per-photo work share, so the whole engine respects one thread budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <tbb/task_arena.h>

namespace zeph_core::parallel {

// Processors this process may run on (sched_getaffinity), at least 1.
std::size_t cpu_count() noexcept;

// Sizes the pool: `max_workers` threads when set and above 0, else cpu_count(). Meant for
// set-up (and tests); must not be called while work runs in the pool.
void configure_data_pool(std::optional<std::uint64_t> max_workers);

// The pool, sized from cpu_count() on first use unless configured before.
tbb::task_arena& data_pool();

// Threads of the pool.
std::size_t data_pool_threads();

// The worker limit the pool was sized by; absent when it was sized from the processors.
std::optional<std::size_t> data_pool_limit();

// Lets the process's pools run `threads` threads at once. oneTBB gives all arenas together
// one thread per processor unless told otherwise, so a pool sized above that would run fewer
// threads than it was given; this raises the process-wide limit (never lowers it).
void allow_threads(std::size_t threads);

}  // namespace zeph_core::parallel
