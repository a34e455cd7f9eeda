/*
 * Asks glibc malloc for larger mmap and trim thresholds, once per process; later calls do nothing.
 */
#include "util/heap.h"

#include <malloc.h>

#include <mutex>

namespace zeph_core::util {

void keep_large_buffers_in_heap() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  });
}

}  // namespace zeph_core::util
