// The look at the pictures of the pairs the final grouping asks about.
//
// The hashes propose and verify; between detailed pictures a look at the pictures confirms
// (compare/picture_match.h). The grouping asks its pair question one pair at a time and in an
// order that depends on earlier answers, so the looks are taken in rounds between its passes
// (PictureCheck), each round's pairs in parallel; the grouping, its regrouping of members that
// leave and the check after scoring only ask within a union-find bucket. A verdict is read
// from the hash cache where it is kept under both files' keys (a changed file asks again);
// the rest are looked at bucket by bucket: each photo of a pair is decoded once to a small grey
// picture; a pair whose small pictures agree as they stand (a resize, a re-save, a conversion)
// holds one picture, and only the photos of the other pairs have their key points found and
// matched. Grey pictures and features are dropped with their slice of photos, so memory holds one
// slice at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare/stream.h"
#include "compare/verify.h"

namespace zeph_core::pipeline {

// Verdicts by pair of photo indices; a pair without one is Unsure.
class PictureVerdicts final : public compare::PictureConfirm {
 public:
  compare::PictureVerdict look(std::uint64_t a, std::uint64_t b) const noexcept override;
  void set(std::uint64_t a, std::uint64_t b, compare::PictureVerdict verdict);
  std::size_t size() const noexcept { return by_pair_.size(); }

 private:
  static std::uint64_t key(std::uint64_t a, std::uint64_t b) noexcept {
    return a < b ? a << 32 | b : b << 32 | a;
  }
  std::unordered_map<std::uint64_t, compare::PictureVerdict> by_pair_;
};

// What the check did, for the log and the scan benchmark.
struct PictureCheckStats {
  std::uint64_t pairs = 0;          // pairs looked at or read back
  std::uint64_t cached = 0;         // of them, verdicts from the hash cache
  std::uint64_t aligned = 0;        // of them, copies found alike as they stand
  std::uint64_t different = 0;      // of them, pairs the look refused
  std::uint64_t photos = 0;         // photos of the pairs looked at (once per slice)
  std::uint64_t from_analysis = 0;  // of them, pictures the scan's analysis decode still held
  std::uint64_t from_held = 0;      // of those, held after the analysis cache let them go
  std::uint64_t decoded = 0;        // of them, pictures decoded
  std::uint64_t held_greys = 0;     // of them, grey pictures the analysis decode left instead
  std::uint64_t key_points = 0;     // of them, pictures whose key points were found
  std::uint64_t failed = 0;         // pictures that could not be read (their signatures decide)
  std::uint64_t peak_bytes = 0;     // largest size of the features held at once
  std::uint64_t decode_millis = 0;  // of the whole, decoding and finding key points
  std::uint64_t millis = 0;
  // CPU summed over the pool's threads: decoding, finding key points, matching pairs.
  std::uint64_t decode_cpu_millis = 0;
  std::uint64_t key_point_cpu_millis = 0;
  std::uint64_t match_cpu_millis = 0;
  // The look at flat pairs (pipeline/flat_check.h), within the whole's time.
  std::uint64_t flat_pairs = 0, flat_cached = 0, flat_different = 0, flat_decoded = 0,
                flat_failed = 0, flat_millis = 0;
};

// Adds the figures of one look at a list of pairs to those of the check so far.
void add_stats(PictureCheckStats& total, const PictureCheckStats& more);

// The verdicts of `pairs` (photo indices, a < b, pairs the hashes verify) into `verdicts`, from
// the cache or looked at on the data pool: detailed pairs by their key points, flat ones by
// their colours (pipeline/flat_check.h). A pair whose picture cannot be read gets none.
void look_at_pairs(const compare::StreamState& state,
                   std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs,
                   PictureVerdicts& verdicts, PictureCheckStats& stats);

// The look at the pairs the grouping asks about and no others. A pair of one bucket not looked
// at yet is answered Same for now and noted (a guess); settle() looks at the pairs noted, all at
// once, as look_at_pairs does. A pair of photos in different buckets is Unsure: the grouping only
// asks within a bucket. Asking is safe from several threads; settling is not, beside asking.
class PictureCheck final : public compare::PictureConfirm {
 public:
  explicit PictureCheck(const compare::StreamState& state);
  compare::PictureVerdict look(std::uint64_t a, std::uint64_t b) const noexcept override;
  std::uint64_t guesses() const noexcept override { return guesses_.load(); }
  bool settle() override;
  // What the looks so far did; `pairs` counts every pair looked at or read back, once.
  const PictureCheckStats& stats() const noexcept { return stats_; }

 private:
  const compare::StreamState& state_;
  std::vector<std::uint64_t> bucket_of_;  // by photo index; none for a photo not hashed
  PictureVerdicts verdicts_;
  std::unordered_set<std::uint64_t> looked_;  // pair keys
  mutable std::mutex noting_;
  mutable std::unordered_set<std::uint64_t> noted_keys_;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> noted_;
  mutable std::atomic<std::uint64_t> guesses_{0};
  PictureCheckStats stats_;
};

}  // namespace zeph_core::pipeline
