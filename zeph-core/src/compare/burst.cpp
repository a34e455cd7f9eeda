#include "compare/burst.h"

#include "compare/capture_time.h"

namespace zeph_core::compare {

std::optional<BurstSpan> burst_of_times(std::vector<std::int64_t> times,
                                        std::uint64_t max_gap_secs) {
  if (times.size() < 2) return std::nullopt;
  sort_capture_seconds(times);
  // Differences of sorted signed values always fit in u64; unsigned subtraction avoids overflow.
  auto gap = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  };
  std::uint64_t moments = 1;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (gap(times[i - 1], times[i]) > max_gap_secs) return std::nullopt;
    if (times[i] != times[i - 1]) ++moments;
  }
  // Copies of one frame (an edit, a conversion) share its capture time: a burst is frames of
  // at least two moments, and its gap is the one between them.
  if (moments < 2) return std::nullopt;
  BurstSpan span;
  span.photo_count = times.size();
  span.span_secs = gap(times.front(), times.back());
  span.avg_gap_secs = span.span_secs / (moments - 1);
  return span;
}

std::optional<model::BurstInfo> detect_burst(std::span<const model::PhotoFile> photos,
                                             std::uint64_t max_gap_secs) {
  auto span = burst_of_times(collect_capture_seconds(photos), max_gap_secs);
  if (!span) return std::nullopt;
  return model::BurstInfo{span->photo_count, span->span_secs, span->avg_gap_secs};
}

}  // namespace zeph_core::compare
