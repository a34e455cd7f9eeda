// The HTML review report: one self-contained page (inline style, thumbnails as data URLs)
// with the totals and one section per group, kept photos first, then those to the trash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "action/csv_report.h"
#include "model/photo.h"

namespace zeph_core::action {

struct ReportLimits {
  std::uint64_t max_groups = 60;      // list positions looked at
  std::uint64_t max_thumbs = 220;     // thumbnails embedded per report
  std::uint64_t max_new_thumbs = 90;  // thumbnails generated on a cache miss per report
};

// Where the report's 320 px thumbnails come from.
class ThumbnailSource {
 public:
  virtual ~ThumbnailSource() = default;
  // The cached thumbnail bytes of the photo, or nothing on a miss.
  virtual std::optional<std::string> cached(const std::string& path) = 0;
  // Makes (and caches) the thumbnail; the bytes or an error text.
  virtual std::expected<std::string, std::string> generate(const std::string& path) = 0;
  // Makes several, one result per path in order. The default makes them one after another;
  // a source with threads of its own makes them side by side.
  virtual std::vector<std::expected<std::string, std::string>> generate_all(
      std::span<const std::string> paths);
};

// The thumbnail budget of one report, and the distinct pictures its figures show: each is
// embedded once (copies of one photo make the same thumbnail), as a style rule `.t{n}`.
struct ThumbContext {
  ThumbnailSource* source = nullptr;  // none: every figure is a placeholder
  ReportLimits limits;
  std::uint64_t embedded = 0;
  std::uint64_t generated = 0;
  std::unordered_map<std::string, std::size_t> picture_ids;  // thumbnail bytes → n, from 1
  std::vector<std::string> pictures;                         // the bytes of picture n at n - 1
};

// Writes "zeph-report-{UTC stamp}.html" into `target` as a new file (a suffixed name when that
// one is taken, action/export_file.h), thumbnails from `thumbs`; the path written, or
// "write failed {path}: {error}".
std::expected<std::string, std::string> export_html_report(
    std::string_view folder, std::span<const model::SimilarityGroup> groups,
    const KeepSets& keep_sets, const std::filesystem::path& target, ThumbnailSource& thumbs);

// The page, headed with the current local time. The thumbnails the page will embed are known
// before it is written, so the ones to make are asked for together (generate_all).
std::string render_html_report(std::string_view folder,
                               std::span<const model::SimilarityGroup> groups,
                               const KeepSets& keep_sets, ReportLimits limits,
                               ThumbnailSource* thumbs);

// The page with a given generation-time text (not yet escaped).
std::string render_html_report_at(std::string_view folder,
                                  std::span<const model::SimilarityGroup> groups,
                                  const KeepSets& keep_sets, ReportLimits limits,
                                  ThumbnailSource* thumbs, std::string_view generated_at);

// Appends one figure ("kept" or "drop"), spending the context's thumbnail budget; a picture
// met before is named again, not embedded again. Its caption names the photo's folder against
// `folder`, the scanned one, so an original and its copy elsewhere read apart.
void render_report_figure(std::string& out, const model::PhotoFile& photo, ThumbContext& ctx,
                          bool kept, std::string_view folder);

// The folder a figure names for a photo at `path`: below `root`, the part after it ("Lisbon
// 2023/Day 1"); for a photo directly in `root`, the last part of `root`; else the whole folder.
std::string report_folder_label(std::string_view path, std::string_view root);

std::string html_escape(std::string_view text);

// "1023 B", "1.5 KB", ... up to "TB", one digit after the point above bytes.
std::string format_size(std::uint64_t bytes);

}  // namespace zeph_core::action
