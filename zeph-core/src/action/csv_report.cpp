/*
 * Builds the review report as CSV text and writes it out as a file. The row builder does no I/O,
 * so its result can be checked as a plain string; the export function puts a byte-order mark in
 * front and leaves naming clashes and write errors to the export file helper.
 */
#include "action/csv_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "action/export_file.h"
#include "dates/dates.h"
#include "util/text.h"

namespace zeph_core::action {
namespace {

// The comma between the two numbers makes csv_field quote the pair, so it stays one column:
// 25.03301 and 121.56542 give "25.0330,121.5654" with its quotes. No position gives an empty cell.
std::string gps_text(const model::PhotoFile& p) {
  if (!p.gps) return {};
  return csv_field(fmt::format("{:.4f},{:.4f}", p.gps->lat, p.gps->lon));
}

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string inner;
  inner.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '"') inner += '"';
    inner += c;
  }
  return fmt::format("\"{}\"", inner);
}

std::string csv_report_rows(std::span<const model::SimilarityGroup> groups,
                            const KeepSets& keep_sets, bool include_gps) {
  std::string out = include_gps ? "group,keep,to_delete,size_bytes,place,keep_gps,delete_gps\n"
                                : "group,keep,to_delete,size_bytes\n";
  static const std::vector<std::uint64_t> kFirstOnly{0};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& photos = groups[g].photos;
    // Skipping here keeps photos.back() below valid. The group still uses up its number, as rows
    // print g + 1.
    if (photos.empty()) continue;
    // Both branches are const lvalues, so this binds without copying; the fallback is static to
    // allow that.
    const auto& keep = g < keep_sets.size() && !keep_sets[g].empty() ? keep_sets[g] : kFirstOnly;
    // An index beyond the end keeps the last photo, which may then also be listed to delete.
    const auto& kept = keep[0] < photos.size() ? photos[keep[0]] : photos.back();
    const std::string keep_path = csv_field(kept.path);
    std::string place, keep_gps;
    if (include_gps) {
      place = csv_field(groups[g].geo_place.value_or(""));
      keep_gps = gps_text(kept);
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
      // Every kept index is skipped, though only the first one is named in the rows.
      if (std::find(keep.begin(), keep.end(), i) != keep.end()) continue;
      const auto& p = photos[i];
      if (include_gps)
        fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{}\n", g + 1, keep_path,
                       csv_field(p.path), p.size, place, keep_gps, gps_text(p));
      else
        fmt::format_to(std::back_inserter(out), "{},{},{},{}\n", g + 1, keep_path,
                       csv_field(p.path), p.size);
    }
  }
  return out;
}

std::expected<std::string, std::string> export_csv_report(
    std::span<const model::SimilarityGroup> groups, const KeepSets& keep_sets,
    const std::filesystem::path& folder, bool include_gps) {
  // The mark lets spreadsheet programs recognise the text as UTF-8.
  const std::string text = "\xEF\xBB\xBF" + csv_report_rows(groups, keep_sets, include_gps);
  auto file =
      write_export_file(folder, fmt::format("zeph-report-{}.csv", dates::now_stamp_utc()), text);
  if (!file) return std::unexpected(std::move(file.error()));
  return util::lossy_utf8(file->native());
}

}  // namespace zeph_core::action
