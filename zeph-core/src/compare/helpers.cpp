/*
 * Provides the orderings, copies and conversions that the grouping code shares. Each insert
 * function is one step of an insertion sort: it expects all elements but the last to be in the
 * order of the matching sort already, and appending and inserting one by one then ends in the same
 * order as that sort. Some results are string views into the arguments, so the text or groups
 * passed in must outlive them.
 */
#include "compare/helpers.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "compare/capture_time.h"

namespace zeph_core::compare {
namespace {

bool is_capture_time_separator(char c) {
  return c == '-' || c == 'T' || c == ':' || c == ' ';
}

// The pruning order: (time, size, path) ascending, the path compared by components.
bool preview_file_before(const files::PreviewFile& a, const files::PreviewFile& b) {
  if (a.modified_secs != b.modified_secs) return a.modified_secs < b.modified_secs;
  if (a.size != b.size) return a.size < b.size;
  return a.path < b.path;
}

}  // namespace

std::vector<std::string_view> split_capture_time_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_capture_time_separator(text[i])) continue;
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  // The rest after the last separator is added even when empty, so n separators give n + 1 pieces:
  // "-10 " has two and gives "", "10" and "".
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos) {
  std::vector<std::int64_t> out;
  for (const auto& p : photos)
    if (p.captured_at)
      if (auto s = parse_capture_time(*p.captured_at)) out.push_back(*s);
  return out;
}

void sort_capture_seconds(std::vector<std::int64_t>& seconds) {
  std::sort(seconds.begin(), seconds.end());
}

std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    const std::vector<std::uint64_t>& indices) {
  std::vector<model::PhotoFile> out;
  out.reserve(indices.size());
  // Indices are not checked here, and one listed twice gives two copies.
  for (auto i : indices) out.push_back(photos[i]);
  return out;
}

void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos) {
  std::stable_sort(members.begin(), members.end(), [&](std::uint64_t a, std::uint64_t b) {
    return photos[a].size > photos[b].size;
  });
}

void insert_member_by_size(std::vector<std::uint64_t>& members,
                           std::span<const model::PhotoFile> photos) {
  if (members.empty()) return;
  // Saved first, because the shifting below overwrites the last slot. With sizes 9, 5, 5, 7 the 7
  // moves past both 5s and stops at the 9, so members 0, 1, 2, 3 become 0, 3, 1, 2.
  const std::uint64_t last = members.back();
  std::size_t at = members.size() - 1;
  for (; at > 0 && photos[members[at - 1]].size < photos[last].size; --at)
    members[at] = members[at - 1];
  members[at] = last;
}

// Stability matters for signed zeros: `<` sees -0.0 and 0.0 as equal, so they keep their input
// order.
void sort_dct_coefficients(std::span<double> values) {
  std::stable_sort(values.begin(), values.end(), [](double a, double b) { return a < b; });
}

std::vector<files::PreviewFile> list_preview_cache_files(
    std::filesystem::directory_iterator listing) {
  std::vector<files::PreviewFile> out;
  // A failed step ends the listing: it cannot be resumed past an unreadable entry.
  std::error_code ec;
  // increment(ec) reports a read error through ec, where ++ would throw.
  for (const std::filesystem::directory_iterator end; listing != end && !ec; listing.increment(ec))
    if (auto f = files::thumb_file_entry(*listing)) out.push_back(std::move(*f));
  return out;
}

void sort_preview_files_by_age(std::vector<files::PreviewFile>& files) {
  std::stable_sort(files.begin(), files.end(), preview_file_before);
}

void insert_preview_file_by_age(std::vector<files::PreviewFile>& files) {
  if (files.empty()) return;
  auto last = files.end() - 1;
  auto at = last;
  while (at != files.begin() && preview_file_before(*last, *(at - 1))) --at;
  // Moves the last entry to `at` and shifts those after it by one, keeping their order. If nothing
  // was passed, the rotate changes nothing.
  std::rotate(at, last, files.end());
}

std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples) {
  std::vector<std::uint16_t> out;
  out.reserve(samples.size());
  for (float v : samples) {
    // The range checks come before the cast because converting a float outside the target's range
    // is undefined. 65535 itself still takes the cast.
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
  // Keys and values point into the groups' own strings, so the map is valid only while the groups
  // live unchanged.
  std::unordered_map<std::string_view, std::string_view> out;
  for (const auto& g : groups)
    for (const auto& p : g.photos) out[p.path] = g.algo;
  return out;
}

void build_manifest_deleted_entries(std::span<const MovedFile> moved, std::string_view moved_ts,
                                    std::string_view batch_id, std::vector<json::Value>& out) {
  out.reserve(out.size() + moved.size());
  for (const auto& m : moved) {
    json::Value entry = json::Value::object();
    entry.set("batch_id", batch_id).set("moved_ts", moved_ts).set("path", m.path);
    entry.set("size_bytes", m.size_bytes);
    out.push_back(std::move(entry));
  }
}

}  // namespace zeph_core::compare
