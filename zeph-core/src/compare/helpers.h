// Small ordering and collection helpers of the grouping code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/photo.h"

namespace zeph_core::compare {

// Capture seconds of the photos whose capture time parses, in photo order.
std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos);

// Burst data of a group's photos (capture times at most max_gap_secs apart throughout).
std::optional<model::BurstInfo> burst_of_photos(std::span<const model::PhotoFile> photos,
                                                std::uint64_t max_gap_secs);

// Copies of the photos at the given indices, in index-list order.
std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    std::span<const std::uint64_t> indices);

// Stable: larger size first, equal sizes keep their order.
void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos);

// Samples unscaled: NaN and negatives give 0, above 65535 gives 65535, else truncated.
std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples);

// Path -> its group's algo; the last group listing a path wins.
std::unordered_map<std::string_view, std::string_view> index_group_algo_by_path(
    std::span<const model::SimilarityGroup> groups);

}  // namespace zeph_core::compare
