#include "compare/stream.h"

#include <algorithm>
#include <cstdlib>

#include <tbb/parallel_for.h>

#include "compare/hash_pool.h"
#include "compare/helpers.h"
#include "hash/perceptual.h"
#include "log/facade.h"
#include "log/panic.h"

namespace zeph_core::compare {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::stream";
constexpr std::size_t kBandValues = 65536;
constexpr std::size_t kPartialGroupLimit = 20;

void join(std::vector<std::uint64_t>& parents, std::uint64_t first, std::uint64_t second) {
  const auto ra = find_root(parents, first);
  const auto rb = find_root(parents, second);
  if (ra != rb) parents[rb] = ra;
}

}  // namespace

bool colours_vetoed(const cache::AvgColors& a, const cache::AvgColors& b) noexcept {
  int mean = 0;
  for (int c = 0; c < 3; ++c) mean += std::abs(int{a.v[c]} - int{b.v[c]});
  return mean > 96 || hash::colors_differ(a, b);
}

bool pair_vetoed(std::uint64_t phash_a, const cache::AvgColors& a, std::uint64_t phash_b,
                 const cache::AvgColors& b) noexcept {
  return hamming(phash_a, phash_b) > 48 || colours_vetoed(a, b);
}

StreamState new_stream_state(float threshold) {
  StreamState s;
  s.threshold = threshold;
  s.max_distance = max_hamming_distance(threshold);
  for (auto& band : s.bands) band.resize(kBandValues);
  return s;
}

bool is_similarity_candidate(const model::PhotoFile& photo) {
  constexpr std::string_view kLogTarget = "zeph_core::pipeline::exif";
  if (photo.size < 10240) {
    ZLOG_TRACE("pipeline.stage2: skip {} ({} bytes < {}B, 視作縮略圖)", photo.path, photo.size,
               10240);
    return false;
  }
  if (photo.width && photo.height && (*photo.width < 200 || *photo.height < 200)) {
    ZLOG_TRACE("pipeline.stage2: skip {} ({}x{} < {}px, 縮略圖級)", photo.path, *photo.width,
               *photo.height, 200);
    return false;
  }
  return true;
}

void insert_stream_photo(StreamState& s, std::uint64_t photo, const hash::PhotoHashes& h) {
  const std::uint64_t pos = s.hashes.size();
  const std::uint64_t d = h.dhash;
  s.hashes.push_back({photo, d});
  s.parents.push_back(pos);
  if (s.phashes.size() <= photo) {
    s.phashes.resize(photo + 1);
    s.colors.resize(photo + 1);
  }
  s.phashes[photo] = h.phash;
  s.colors[photo] = h.colors;

  // Same dHash: colour tests only; the earlier photo's root stays root.
  auto [it, is_new] = s.first_dhash.try_emplace(d, StreamState::FirstDhash{pos, 0});
  if (is_new) {
    it->second.id = s.first_pos_by_id.size();
    s.first_pos_by_id.push_back(pos);
    s.seen_stamp.push_back(UINT64_MAX);
  } else {
    const auto f = it->second.pos;
    if (!colours_vetoed(h.colors, *s.colors[s.hashes[f].photo])) join(s.parents, f, pos);
  }

  // Band probe. Within one insertion every join hangs a root under root(pos), which stays
  // root, so the order candidates are met in does not change the result; the distance test
  // depends only on the candidate's dHash, so it may come before the seen check.
  auto visit = [&](const StreamState::BandEntry& e) {
    if (e.dhash == d || hamming(d, e.dhash) > s.max_distance) return;
    auto& stamp = s.seen_stamp[s.first_dhash.find(e.dhash)->second.id];
    if (stamp == pos) return;
    stamp = pos;
    const auto cp = s.hashes[e.pos].photo;
    if (pair_vetoed(h.phash, h.colors, *s.phashes[cp], *s.colors[cp])) return;
    join(s.parents, pos, e.pos);
  };
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    for (const std::uint16_t m : s.probe_masks) {
      const auto& bucket = s.bands[b][key ^ m];
      if (bucket.count == 0) continue;
      visit(bucket.first);
      for (const auto& e : bucket.rest) visit(e);
    }
  }
  if (is_new)
    for (unsigned b = 0; b < 4; ++b) {
      auto& bucket = s.bands[b][band_value(d, b)];
      if (bucket.count++ == 0) {
        ++s.band_keys[b];
        bucket.first = {d, pos};
      } else {
        bucket.rest.push_back({d, pos});
      }
    }
}

std::uint64_t push_stream_batch(StreamState& state, std::vector<model::PhotoFile> batch,
                                std::optional<std::size_t> max_workers, const ProgressFn* progress,
                                const BatchHashFn& hash_step) {
  std::erase_if(batch, [](const auto& p) { return !is_similarity_candidate(p); });
  const std::size_t n = batch.size();
  if (n == 0) return 0;
  const std::uint64_t offset = state.photos.size();
  state.photos.insert(state.photos.end(), batch.begin(), batch.end());

  std::vector<std::optional<hash::PhotoHashes>> results(n);
  auto& pool = build_hash_pool(max_workers);
  pool.execute([&] {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
      zeph::run_guarded([&] { results[i] = hash_step(i, batch[i]); });
    });
  });
  if (progress && *progress) (*progress)("hash", n, n, 0);

  std::uint64_t inserted = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (results[i]) {
      insert_stream_photo(state, offset + i, *results[i]);
      ++inserted;
    }
  ZLOG_DEBUG("stream batch: +{} hashes (total {}, threshold {:.2f})", inserted, state.hashes.size(),
             state.threshold);
  return inserted;
}

std::vector<model::SimilarityGroup> build_partial_groups(StreamState& s) {
  const std::size_t h = s.hashes.size();
  if (h < 2) return {};
  // One flat pass: per root, member count, total size and the size of the first member.
  auto& [count, total, first_size, root_of, slot] = s.partial_scratch;
  count.assign(h, 0);
  total.assign(h, 0);
  first_size.assign(h, 0);
  root_of.resize(h);
  std::uint64_t orphans = 0;
  for (std::size_t q = 0; q < h; ++q) {
    const auto p = s.hashes[q].photo;
    root_of[q] = find_root(s.parents, q);
    if (p >= s.photos.size()) {
      ++orphans;
      continue;
    }
    const auto r = root_of[q];
    if (count[r]++ == 0) first_size[r] = s.photos[p].size;
    total[r] += s.photos[p].size;
  }
  if (orphans > 0)
    ZLOG_WARN("build_partial_groups: filtered {} orphan photo indices (photos len {})", orphans,
              s.photos.size());
  struct Entry {
    std::uint64_t bytes, root;
  };
  std::vector<Entry> entries;
  for (std::size_t r = 0; r < h; ++r)
    if (count[r] >= 2) entries.push_back({total[r] - first_size[r], r});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.bytes > b.bytes; });
  if (entries.size() > kPartialGroupLimit) entries.resize(kPartialGroupLimit);
  slot.assign(h, -1);
  for (std::size_t k = 0; k < entries.size(); ++k) slot[entries[k].root] = static_cast<int>(k);
  std::vector<std::vector<std::uint64_t>> members(entries.size());
  for (std::size_t q = 0; q < h; ++q)
    if (slot[root_of[q]] >= 0 && s.hashes[q].photo < s.photos.size())
      members[slot[root_of[q]]].push_back(s.hashes[q].photo);

  std::vector<model::SimilarityGroup> out;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    sort_members_by_size(members[k], s.photos);
    model::SimilarityGroup g;
    g.photos = clone_photos_by_index(s.photos, members[k]);
    g.burst = burst_of_photos(g.photos, 5);
    g.algo = "dhash";
    g.reclaimable_bytes = entries[k].bytes;
    out.push_back(std::move(g));
  }
  return out;
}

std::uint64_t stream_state_bytes(const StreamState& s) {
  std::uint64_t bytes = 0;
  for (const auto& p : s.photos) bytes += p.path.size() + 128;
  const std::uint64_t h = s.hashes.size();
  bytes += 32 * h;
  std::uint64_t phash_entries = 0;
  for (const auto& p : s.phashes) phash_entries += p.has_value();
  bytes += 24 * phash_entries;
  // Counted as if every position were listed in each band.
  for (unsigned b = 0; b < 4; ++b) bytes += 64 * s.band_keys[b] + 8 * h;
  bytes += 60 * s.first_dhash.size();
  return bytes;
}

}  // namespace zeph_core::compare
