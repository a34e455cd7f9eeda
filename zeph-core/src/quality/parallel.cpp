#include "quality/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "parallel/pool.h"

namespace zeph_core::quality {

void parallel_for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (n == 1) return fn(0);
  // One photo costs a decode: grain 1 keeps the workers evenly loaded.
  parallel::data_pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
                      });
  });
}

}  // namespace zeph_core::quality
