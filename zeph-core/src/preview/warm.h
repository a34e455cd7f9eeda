// Making the thumbnails of a scan's photos ahead of the page asking for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <tbb/task_arena.h>

namespace zeph_core::preview {

// Paths per pool task.
inline constexpr std::size_t kWarmChunk = 32;

// The arena the warm-up runs in, at low priority: as many threads as the data pool's worker
// limit when the settings set one, else a quarter of the pool, at least one.
tbb::task_arena warm_arena();

// Creates the missing thumbnails of `paths` for the request's bucket in a warm_arena(), then
// prunes the folder once. Stops early while `stop` is set. Returns how many thumbnails it
// created; failures are skipped.
std::size_t warm_thumbnails(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& folder, std::uint32_t requested,
                            const std::atomic<bool>& stop);

}  // namespace zeph_core::preview
