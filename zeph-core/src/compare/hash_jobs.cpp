#include "compare/hash_jobs.h"

#include <algorithm>
#include <chrono>

#include "compare/hash_pool.h"
#include "log/facade.h"
#include "search/cancel.h"
#include "search/skip_reason.h"
#include "util/duration_text.h"

namespace zeph_core::compare {
namespace {

constexpr std::uint64_t kCancelEvery = 50;
constexpr std::uint64_t kTickEvery = 25;

// Ticks fall at 25, 50, ... photos started: only the thread whose count moves the mark from
// exactly its own value reports, so each threshold reports once however many threads run.
void tick(HashJobContext& ctx) {
  if (!ctx.progress) return;
  const std::uint64_t done = ctx.done.fetch_add(1) + 1;
  std::uint64_t mark = done;
  if (done < ctx.next_tick.load()) return;
  if (!ctx.next_tick.compare_exchange_strong(mark, done + kTickEvery)) return;
  auto guard = ctx.progress_lock.lock();
  if (guard.poisoned()) return;
  (*ctx.progress)("hash", std::min(done, ctx.total), ctx.total, 0);
}

// A photo that could not be hashed: what kept it from being opened, else what the decoders
// said of it.
void record_skip(SharedSkippedFiles& skipped, const std::string& path, std::string_view error) {
  std::string reason = search::decode_skip_reason(path, error);
  auto list = skipped.lock();
  if (list.poisoned()) return;
  ++list->failed_count;
  if (list->paths.size() >= SkippedFiles::kMaxPaths) return;
  list->paths.push_back(path);
  list->reasons.push_back(std::move(reason));
}

// The hash step's values, with the signature step's signature where the hash step had none
// and the dHash wants one. A failed signature step leaves the photo without one: it is still
// grouped by its hashes.
hash::PhotoHashes to_photo_hashes(HashJobContext& ctx, std::uint64_t i,
                                  const model::PhotoFile& photo, hash::FileHashes h,
                                  std::string_view log_target) {
  if (!h.signature && ctx.signature_step && hash::signature_wanted(h.dhash, ctx.signature_reach)) {
    if (auto s = ctx.signature_step(photo.path))
      h.signature = *s;
    else
      ZLOG_AT(log::Level::Debug, log_target, "no picture signature for {}: {}", photo.path,
              s.error());
  }
  return hash::PhotoHashes{i, h.dhash, h.phash, h.colors, h.signature};
}

bool cancelled_at(std::uint64_t i) {
  return i % kCancelEvery == 0 && search::is_cancel_requested();
}

template <typename Job>
std::vector<hash::PhotoHashes> run_jobs(tbb::task_arena& pool, HashJobContext& ctx,
                                        const std::vector<model::PhotoFile>& photos, Job job) {
  std::vector<std::optional<hash::PhotoHashes>> slots(photos.size());
  for_each_largest_first(pool, photos, [&](std::size_t i) { slots[i] = job(ctx, i, photos[i]); });
  std::vector<hash::PhotoHashes> out;
  out.reserve(photos.size());
  for (auto& s : slots)
    if (s) out.push_back(*s);
  return out;
}

}  // namespace

std::optional<hash::PhotoHashes> stream_hash_job(HashJobContext& ctx, std::uint64_t i,
                                                 const model::PhotoFile& photo) {
  static constexpr std::string_view kLogTarget = "zeph_core::compare::stream";
  if (cancelled_at(i)) return std::nullopt;
  tick(ctx);
  auto h = ctx.hash_step(photo.path);
  if (!h) {
    ZLOG_WARN("skipped: {}", h.error());
    if (ctx.skipped) record_skip(*ctx.skipped, photo.path, h.error());
    return std::nullopt;
  }
  return to_photo_hashes(ctx, i, photo, std::move(*h), kLogTarget);
}

std::optional<hash::PhotoHashes> bulk_hash_job(HashJobContext& ctx, std::uint64_t i,
                                               const model::PhotoFile& photo) {
  static constexpr std::string_view kLogTarget = "zeph_core::compare::group";
  if (cancelled_at(i)) return std::nullopt;
  tick(ctx);
  const auto start = std::chrono::steady_clock::now();
  auto h = ctx.hash_step(photo.path);
  // The phase counts a decode for the signature too.
  std::optional<hash::PhotoHashes> out;
  if (h) out = to_photo_hashes(ctx, i, photo, std::move(*h), kLogTarget);
  if (ctx.phases) {
    const std::uint64_t millis = util::whole_millis(std::chrono::steady_clock::now() - start);
    auto phases = ctx.phases->lock();
    if (!phases.poisoned()) phases->push_back(model::PhaseTiming{"group.hash_decode", millis, 1});
  }
  if (!h) {
    ZLOG_WARN("skipped: {}", h.error());
    if (ctx.skipped) record_skip(*ctx.skipped, photo.path, h.error());
    return std::nullopt;
  }
  return out;
}

std::vector<hash::PhotoHashes> run_stream_hash_jobs(tbb::task_arena& pool, HashJobContext& ctx,
                                                    const std::vector<model::PhotoFile>& photos) {
  return run_jobs(pool, ctx, photos, &stream_hash_job);
}

std::vector<hash::PhotoHashes> run_bulk_hash_jobs(tbb::task_arena& pool, HashJobContext& ctx,
                                                  const std::vector<model::PhotoFile>& photos) {
  return run_jobs(pool, ctx, photos, &bulk_hash_job);
}

}  // namespace zeph_core::compare
