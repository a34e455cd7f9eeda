// The process-wide pool that perceptual hashing runs on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include <tbb/task_arena.h>

#include "model/photo.h"

namespace zeph_core::compare {

// Thread count: max_workers (1..8) when set above 0, else the CPU count clamped to 4..6.
std::size_t hash_pool_threads(std::optional<std::size_t> max_workers) noexcept;

// Built once, on first use, with the first caller's max_workers; kept until exit.
tbb::task_arena& build_hash_pool(std::optional<std::size_t> max_workers);

// Calls fn(i) for every photo on `pool` and waits, largest files first, each thread taking the
// next photo as it frees up: a pass then ends on small files instead of one thread left
// decoding a large one while the others wait. For work whose results do not depend on the
// order it runs in.
void for_each_largest_first(tbb::task_arena& pool, std::span<const model::PhotoFile> photos,
                            const std::function<void(std::size_t)>& fn);

}  // namespace zeph_core::compare
