/*
 * Hashes the content of each photo on a worker pool, gathers photos with equal hashes into groups
 * and leaves one of each group for the similarity search. run_exact_pass has to come first, since
 * the grouping reads the hashes it stores in the photos. The grouping puts the oldest copy at
 * index 0, and the exclusion set, and through it similarity_input, depend on that place.
 */
#include "pipeline/exact.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include <tbb/parallel_for.h>

#include "cache/session.h"
#include "log/facade.h"
#include "parallel/pool.h"
#include "quality/fidelity.h"
#include "sync/poison_mutex.h"
#include "util/blake3_file.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::exact";
constexpr std::uint64_t kTickEvery = 25;

// A cached value of another type counts as a miss. A failed hash is not cached, so the next pass
// tries again; the photo stays without a hash and joins no group.
std::optional<std::string> blake3_of(const model::PhotoFile& photo) {
  const std::filesystem::path path(photo.path);
  if (auto cached = cache::cache_get(cache::CacheKind::Blake3, path))
    if (const auto* text = std::get_if<std::string>(&*cached)) return *text;
  auto hex = util::blake3_file_hex(path);
  if (hex) cache::cache_put(cache::CacheKind::Blake3, path, std::nullopt, cache::CacheValue{*hex});
  return hex;
}

// Ticks at 25, 50, ... files finished, one call at a time.
struct ExactTicks {
  ExactTicks(const ProgressFn* fn, std::uint64_t n) : progress(fn), total(n) {}
  const ProgressFn* progress;
  std::uint64_t total;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> next_tick{kTickEvery};
  sync::PoisonMutex<char> lock;

  void file_done() {
    if (progress == nullptr) return;
    const std::uint64_t d = done.fetch_add(1) + 1;
    std::uint64_t mark = d;
    // Each finisher has its own number, so the exchange succeeds only for the one whose number
    // equals next_tick: 25 moves it to 50, while a 26 arriving at the same moment fails and
    // reports nothing.
    if (d < next_tick.load() || !next_tick.compare_exchange_strong(mark, d + kTickEvery)) return;
    auto guard = lock.lock();
    if (!guard.poisoned()) (*progress)("hash", std::min(d, total), total, 0);
  }
};

}  // namespace

void run_exact_pass(std::vector<model::PhotoFile>& photos, const ProgressFn* progress) {
  const auto start = std::chrono::steady_clock::now();
  util::prepare_blake3();
  ExactTicks ticks(progress, photos.size());
  parallel::data_pool().execute([&] {
    tbb::parallel_for(std::size_t{0}, photos.size(), [&](std::size_t i) {
      // Each task writes to its own element and the vector is not resized, so no lock is needed.
      photos[i].blake3 = blake3_of(photos[i]);
      ticks.file_done();
    });
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ZLOG_INFO(
      "pipeline.stage1: BLAKE3 hashed {} files in {}", photos.size(),
      util::short_duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
}

std::vector<model::SimilarityGroup> group_exact_duplicates(
    const std::vector<model::PhotoFile>& photos) {
  // Lists in order of their first member, so that ties keep scan order.
  std::map<std::string_view, std::size_t> slot_of;
  std::vector<std::vector<const model::PhotoFile*>> lists;
  for (const auto& p : photos) {
    if (!p.blake3) continue;
    // The keys are views into the hashes in photos, which must stay unchanged while the map is in
    // use.
    auto [it, fresh] = slot_of.try_emplace(*p.blake3, lists.size());
    if (fresh) lists.emplace_back();
    lists[it->second].push_back(&p);
  }
  std::vector<model::SimilarityGroup> groups;
  for (auto& list : lists) {
    if (list.size() < 2) continue;
    // The oldest file is the original (at one time, a name without a copy mark): it is kept,
    // and it stands for the copies in the similarity search. Copies of one age keep scan order.
    std::vector<std::pair<quality::FileAge, const model::PhotoFile*>> aged;
    aged.reserve(list.size());
    for (const auto* p : list) aged.emplace_back(quality::file_age(*p), p);
    std::stable_sort(aged.begin(), aged.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < aged.size(); ++k) list[k] = aged[k].second;
    model::SimilarityGroup g;
    for (const auto* p : list) g.photos.push_back(*p);
    // Skips the kept original: three copies of 10 bytes add 20.
    for (std::size_t k = 1; k < list.size(); ++k) g.reclaimable_bytes += list[k]->size;
    g.auto_marked = true;
    g.algo = "blake3";
    groups.push_back(std::move(g));
  }
  // Groups that free the most space come first; equal ones keep the order in which they were first
  // met.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a.reclaimable_bytes > b.reclaimable_bytes;
  });
  return groups;
}

std::set<std::string> exact_exclusion_set(const std::vector<model::SimilarityGroup>& groups) {
  // Starts at index 1 in each group, so the original is not excluded.
  std::set<std::string> out;
  for (const auto& g : groups)
    for (std::size_t k = 1; k < g.photos.size(); ++k) out.insert(g.photos[k].path);
  return out;
}

std::vector<model::PhotoFile> similarity_input(const std::vector<model::PhotoFile>& photos,
                                               const std::set<std::string>& excluded) {
  std::vector<model::PhotoFile> out;
  for (const auto& p : photos)
    if (!excluded.contains(p.path)) out.push_back(p);
  return out;
}

}  // namespace zeph_core::pipeline
