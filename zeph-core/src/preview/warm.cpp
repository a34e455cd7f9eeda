/*
 * Fills the cache ahead of demand: the paths are cut into chunks, the chunks run as tasks in a
 * small low-priority arena, and the folder is pruned once at the end. Tasks share the stop flag
 * and one counter. A photo with a usable entry, current or taken over, costs no decoding.
 */
#include "preview/warm.h"

#include <algorithm>
#include <chrono>
#include <span>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"
#include "preview/entry.h"
#include "preview/generate.h"
#include "preview/prune.h"

namespace zeph_core::preview {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::preview";

// One chunk, in order; abandons the rest once `stop` is set.
void warm_chunk(std::span<const std::filesystem::path> chunk, const std::filesystem::path& folder,
                std::uint32_t bucket, const std::atomic<bool>& stop,
                std::atomic<std::size_t>& created) {
  for (const auto& path : chunk) {
    // Relaxed order is enough, since no other data is handed over through the flag.
    if (stop.load(std::memory_order_relaxed)) return;
    const std::string name = thumbnail_entry_name(path, bucket);
    if (read_preview_entry(folder, name)) continue;
    // Tried before generating, because a rename spares the decoding; it does not count as created.
    if (take_over_unturned_entry(folder, unturned_thumbnail_entry_name(path, bucket), name, path))
      continue;
    auto bytes = generate_thumbnail(path, bucket);
    if (!bytes) continue;
    // The ending follows the bytes made: what is not valid WebP is stored as JPEG.
    const std::string_view ext = entry_bytes_valid("webp", *bytes) ? "webp" : "jpg";
    (void)write_preview_entry(folder, name, ext, *bytes);
    created.fetch_add(1, std::memory_order_relaxed);
  }
}

std::size_t warm_thread_count() {
  if (const auto limit = parallel::data_pool_limit()) return *limit;
  // A pool of 16 gives 4 threads; a pool of 2 gives 0, raised to 1.
  return std::max<std::size_t>(1, parallel::data_pool_threads() / 4);
}

}  // namespace

tbb::task_arena warm_arena() {
  // The 1 reserves a slot for the calling thread, which joins the work through execute.
  return tbb::task_arena(static_cast<int>(warm_thread_count()), 1, tbb::task_arena::priority::low);
}

std::size_t warm_thumbnails(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& folder, std::uint32_t requested,
                            const std::atomic<bool>& stop) {
  const std::uint32_t bucket = thumbnail_bucket(requested);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> created{0};
  // A head start in the background: it runs while the result goes to the page and is drawn,
  // so it gets an arena of its own at low priority, never more threads than the user allows.
  tbb::task_arena arena = warm_arena();
  arena.execute([&] {
    tbb::task_group group;
    const std::span<const std::filesystem::path> all(paths);
    // 70 paths make chunks of 32, 32 and 6.
    for (std::size_t at = 0; at < all.size(); at += kWarmChunk) {
      if (stop.load(std::memory_order_relaxed)) break;
      const auto chunk = all.subspan(at, std::min(kWarmChunk, all.size() - at));
      // `chunk` is copied because it ends with this loop pass; the things captured by reference
      // outlive the wait below.
      group.run([chunk, &folder, bucket, &stop, &created] {
        zeph::run_guarded([&] { warm_chunk(chunk, folder, bucket, stop, created); });
      });
    }
    // Needed even after a stop, as running tasks still use the locals captured by reference.
    group.wait();
  });
  prune_preview_cache(folder);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  ZLOG_INFO("thumbnail warm: generated {} of {} in {}ms (max_px={})", created.load(), paths.size(),
            ms, requested);
  return created.load();
}

}  // namespace zeph_core::preview
