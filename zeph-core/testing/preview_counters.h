// The preview cache's counters are process-wide: a test that reads them starts them at 0,
// whatever an earlier test of the program counted (tests only).
#pragma once

#include "preview/entry.h"

namespace zeph_testing {

inline void zero_preview_counters() {
  auto& c = zeph_core::preview::preview_counters();
  c.hits = 0;
  c.misses = 0;
  c.created = 0;
  c.last_prune_ms = 0;
}

}  // namespace zeph_testing
