// Small ordering and collection helpers of the grouping code, shared with the capture-time
// parser, the burst test, the pHash, the preview-cache pruning and the delete manifest.
// None keeps state, logs or fails; only list_preview_cache_files touches the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compare/burst.h"
#include "files/preview_entry.h"
#include "json/value.h"
#include "model/photo.h"

namespace zeph_core::compare {

// The pieces between every "-", "T", ":" and space, in order. Empty pieces stay: "" gives
// one empty piece, a leading or trailing separator an empty first or last one.
std::vector<std::string_view> split_capture_time_text(std::string_view text);

// Capture seconds of the photos whose capture time parses, in photo order.
std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos);

// Ascending by signed value.
void sort_capture_seconds(std::vector<std::int64_t>& seconds);

// Copies of the photos at the given indices, in index-list order; every index must be
// below photos.size().
std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    const std::vector<std::uint64_t>& indices);

// Stable: larger size first, equal sizes keep their order.
void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos);
// One step of that order: moves the last member left past every member whose photo is
// strictly smaller.
void insert_member_by_size(std::vector<std::uint64_t>& members,
                           std::span<const model::PhotoFile> photos);

// Stable ascending sort by plain `<`: a NaN compares equal to every value. The pHash median
// is taken from this order, so it must not change.
void sort_dct_coefficients(std::span<double> values);

// One entry per listed file that thumb_file_entry accepts, in listing order. Entries the
// listing fails to read are skipped; the listing is consumed.
std::vector<files::PreviewFile> list_preview_cache_files(
    std::filesystem::directory_iterator listing);

// Stable: oldest first, then smaller, then by path component by component.
void sort_preview_files_by_age(std::vector<files::PreviewFile>& files);
// One step of that order: moves the last entry left past every entry strictly later.
void insert_preview_file_by_age(std::vector<files::PreviewFile>& files);

// Samples unscaled: NaN and negatives give 0, above 65535 gives 65535, else truncated.
std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples);

// Path -> its group's algo; the last group listing a path wins.
std::unordered_map<std::string_view, std::string_view> index_group_algo_by_path(
    std::span<const model::SimilarityGroup> groups);

// A file moved to the trash by one delete.
struct MovedFile {
  std::string path;
  std::uint64_t size_bytes = 0;
};

// Appends one object per moved file, in order, with its keys already sorted: "batch_id",
// "moved_ts" (the same stamp for all), "path", "size_bytes".
void build_manifest_deleted_entries(std::span<const MovedFile> moved, std::string_view moved_ts,
                                    std::string_view batch_id, std::vector<json::Value>& out);

}  // namespace zeph_core::compare
