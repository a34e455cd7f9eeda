// The CSV review report: one line per photo that would go to the trash, beside the photo
// kept in its group.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/photo.h"

namespace zeph_core::action {

// Per group, the indices of its photos that are kept.
using KeepSets = std::vector<std::vector<std::uint64_t>>;

// Writes "zeph-report-{UTC stamp}.csv" (with a byte-order mark) into `folder` as a new file (a
// suffixed name when that one is taken, action/export_file.h); the path written, or
// "write failed {path}: {error}".
std::expected<std::string, std::string> export_csv_report(
    std::span<const model::SimilarityGroup> groups, const KeepSets& keep_sets,
    const std::filesystem::path& folder, bool include_gps);

// The header line and every data line (4 columns, or 7 with the place and GPS columns).
std::string csv_report_rows(std::span<const model::SimilarityGroup> groups,
                            const KeepSets& keep_sets, bool include_gps);

// The text quoted (inner quotes doubled) when it holds a comma, a quote, LF or CR.
std::string csv_field(std::string_view text);

}  // namespace zeph_core::action
