// The one place where quality scoring spreads per-photo work over worker threads: the
// shared data-parallel pool.
#pragma once

#include <cstddef>
#include <functional>

namespace zeph_core::quality {

// Calls fn(i) for every i in 0..n, spread over the data pool's threads, and waits for all. The
// first exception thrown by a call is rethrown here.
void parallel_for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn);

}  // namespace zeph_core::quality
