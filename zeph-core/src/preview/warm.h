// Making the thumbnails of a scan's photos ahead of the page asking for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace zeph_core::preview {

// Paths per pool task.
inline constexpr std::size_t kWarmChunk = 32;

// Threads the warm-up runs on: a quarter of the processors, at least one.
std::size_t warm_thread_count() noexcept;

// Creates the missing thumbnails of `paths` for the request's bucket on warm_thread_count()
// threads at low priority, then prunes the folder once. Stops early while `stop` is set. Returns
// how many thumbnails it created; failures are skipped.
std::size_t warm_thumbnails(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& folder, std::uint32_t requested,
                            const std::atomic<bool>& stop);

}  // namespace zeph_core::preview
