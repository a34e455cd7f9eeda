// Burst detection: a group whose timed photos were each shot within a few seconds of the
// previous one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/photo.h"

namespace zeph_core::compare {

// Count, span and average gap (span / (distinct times - 1), truncated) of capture times in
// seconds.
struct BurstSpan {
  std::uint64_t photo_count = 0;
  std::uint64_t span_secs = 0;
  std::uint64_t avg_gap_secs = 0;
  friend bool operator==(const BurstSpan&, const BurstSpan&) = default;
};

// None when fewer than two distinct times are given (copies of one frame share its time) or
// two neighbours (in time order) are more than `max_gap_secs` apart; a gap equal to the
// maximum is allowed.
std::optional<BurstSpan> burst_of_times(std::vector<std::int64_t> times,
                                        std::uint64_t max_gap_secs);

// The burst of a group's photos, in any order: the capture times that parse, taken as above.
std::optional<model::BurstInfo> detect_burst(std::span<const model::PhotoFile> photos,
                                             std::uint64_t max_gap_secs);

}  // namespace zeph_core::compare
