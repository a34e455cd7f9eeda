#include "compare/helpers.h"

#include <algorithm>
#include <cmath>

#include "compare/burst.h"
#include "compare/capture_time.h"

namespace zeph_core::compare {

std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos) {
  std::vector<std::int64_t> out;
  for (const auto& p : photos)
    if (p.captured_at)
      if (auto s = parse_capture_time(*p.captured_at)) out.push_back(*s);
  return out;
}

std::optional<model::BurstInfo> burst_of_photos(std::span<const model::PhotoFile> photos,
                                                std::uint64_t max_gap_secs) {
  auto span = burst_of_times(collect_capture_seconds(photos), max_gap_secs);
  if (!span) return std::nullopt;
  model::BurstInfo b;
  b.photo_count = span->photo_count;
  b.span_secs = span->span_secs;
  b.avg_gap_secs = span->avg_gap_secs;
  return b;
}

std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    std::span<const std::uint64_t> indices) {
  std::vector<model::PhotoFile> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back(photos[i]);
  return out;
}

void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos) {
  std::stable_sort(members.begin(), members.end(), [&](std::uint64_t a, std::uint64_t b) {
    return photos[a].size > photos[b].size;
  });
}

std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples) {
  std::vector<std::uint16_t> out;
  out.reserve(samples.size());
  for (float v : samples) {
    if (std::isnan(v) || v < 0.0f)
      out.push_back(0);
    else if (v > 65535.0f)
      out.push_back(65535);
    else
      out.push_back(static_cast<std::uint16_t>(v));
  }
  return out;
}

std::unordered_map<std::string_view, std::string_view> index_group_algo_by_path(
    std::span<const model::SimilarityGroup> groups) {
  std::unordered_map<std::string_view, std::string_view> out;
  for (const auto& g : groups)
    for (const auto& p : g.photos) out[p.path] = g.algo;
  return out;
}

}  // namespace zeph_core::compare
