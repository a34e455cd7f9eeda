// The process-wide pool that perceptual hashing runs on.
#pragma once

#include <cstddef>
#include <optional>

#include <tbb/task_arena.h>

namespace zeph_core::compare {

// Thread count: max_workers (1..8) when set above 0, else the CPU count clamped to 4..6.
std::size_t hash_pool_threads(std::optional<std::size_t> max_workers) noexcept;

// Built once, on first use, with the first caller's max_workers; kept until exit.
tbb::task_arena& build_hash_pool(std::optional<std::size_t> max_workers);

}  // namespace zeph_core::compare
