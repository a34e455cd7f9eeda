// The result of a scan and the texts a stored scan session keeps of it. The same compact text
// is the reply of the scan commands, the stored payload and the output of a loaded session.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "json/codec.h"
#include "model/photo.h"

namespace zeph_core::model {

// One profiling entry: a phase, its total milliseconds and how many timed runs it merges.
struct PhaseTiming {
  std::string name;
  std::uint64_t millis = 0;
  std::uint64_t count = 0;

  friend bool operator==(const PhaseTiming&, const PhaseTiming&) = default;
};

// The pipeline's stages in the order stage_ms always lists them.
inline constexpr std::array<std::string_view, 5> kPipelineStages = {
    "exact.blake3", "cluster.group", "score.rank", "db.write", "pref.load"};

struct PipelineReport {
  std::vector<std::pair<std::string, std::uint64_t>> stage_ms;
  std::uint64_t exact_groups = 0;
  std::uint64_t clusters = 0;
  std::uint64_t scored_photos = 0;
  std::uint64_t aesthetic_photos = 0;
  bool db_written = false;
  float aesthetic_bump = 0;

  friend bool operator==(const PipelineReport&, const PipelineReport&) = default;
};

// stage_ms from the milliseconds of the five stages, in kPipelineStages order.
std::vector<std::pair<std::string, std::uint64_t>> pipeline_stage_ms(
    const std::array<std::uint64_t, 5>& millis);

struct ScanOutput {
  std::vector<PhotoFile> files;
  std::vector<SimilarityGroup> groups;
  std::uint64_t file_count = 0;
  std::uint64_t group_count = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> skipped_paths;
  std::uint64_t scan_ms = 0;
  std::uint64_t hash_ms = 0;
  std::vector<PhaseTiming> profiling;
  config::Config config = config::default_config();
  std::optional<PipelineReport> pipeline_report;
  std::optional<std::string> notice;
  // Why each of skipped_paths was left out, in plain words; empty in results of older versions.
  std::vector<std::string> skipped_reasons;
  // Last: the scan command sends the text before it while the session is stored.
  std::string session_id;

  friend bool operator==(const ScanOutput&, const ScanOutput&) = default;
};

// At most this many paths of failed photos are listed; the rest are only counted.
inline constexpr std::size_t kMaxSkippedPaths = 1000;

constexpr auto json_record(json::Tag<PhaseTiming>) {
  return json::record<PhaseTiming>("PhaseTiming", 3, json::required("name", &PhaseTiming::name),
                                   json::required("millis", &PhaseTiming::millis),
                                   json::required("count", &PhaseTiming::count));
}

constexpr auto json_record(json::Tag<PipelineReport>) {
  using R = PipelineReport;
  return json::record<R>("PipelineReport", 7, json::required("stage_ms", &R::stage_ms),
                         json::required("exact_groups", &R::exact_groups),
                         json::required("clusters", &R::clusters),
                         json::required("scored_photos", &R::scored_photos),
                         json::required("aesthetic_photos", &R::aesthetic_photos),
                         json::required("db_written", &R::db_written),
                         json::required("aesthetic_bump", &R::aesthetic_bump));
}

constexpr auto json_record(json::Tag<ScanOutput>) {
  using S = ScanOutput;
  return json::record<S>(
      "ScanOutput", 10, json::required("files", &S::files), json::required("groups", &S::groups),
      json::required("file_count", &S::file_count), json::required("group_count", &S::group_count),
      json::required("skipped", &S::skipped), json::defaulted("skipped_paths", &S::skipped_paths),
      json::required("scan_ms", &S::scan_ms), json::required("hash_ms", &S::hash_ms),
      json::required("profiling", &S::profiling), json::required("config", &S::config),
      json::optional("pipeline_report", &S::pipeline_report), json::optional("notice", &S::notice),
      json::defaulted("skipped_reasons", &S::skipped_reasons),
      json::defaulted("session_id", &S::session_id));
}

// Merges the profiling list of a scan: one entry per byte-equal name with millis and counts
// added, largest millis first, equal millis in ascending byte order of the names.
std::vector<PhaseTiming> merge_profiling(const std::vector<PhaseTiming>& entries);

// The compact JSON text of a result; never fails. The same value always gives the same bytes.
std::string serialize_scan_output(const ScanOutput& output);
// Appends the same text to a buffer (the output member of a loaded session uses it).
void append_scan_output(std::string& out, const ScanOutput& output);
// Appends the same text a record of `files` or `groups` at a time, calling `grown` with what was
// added since its last call once that is at least `step` bytes, so that a caller can send the
// text on while the rest is written. What follows the last call is left to the caller.
void append_scan_output_stepwise(std::string& out, const ScanOutput& output, std::size_t step,
                                 const std::function<void(std::string_view added)>& grown);

// The stored payload; errors end with " at line L column C".
std::expected<ScanOutput, std::string> parse_scan_output_json(std::string_view text);
// The stored keep sets: one list of photo indices per group.
std::expected<std::vector<std::vector<std::uint64_t>>, std::string> parse_keeps_json(
    std::string_view text);
// The stored removed paths.
std::expected<std::vector<std::string>, std::string> parse_removed_json(std::string_view text);

// What a load of a stored session gives its caller.
struct StoredSession {
  ScanOutput output;
  std::vector<std::vector<std::uint64_t>> keeps;
  std::vector<std::string> removed;
};

inline constexpr std::string_view kSessionPayloadParse = "session payload parse: ";

// Reads the three stored texts of a session. A payload that does not read fails the load
// with "session payload parse: " and the reader's error; keep sets or removed paths that do
// not read are empty and the load goes on.
std::expected<StoredSession, std::string> read_stored_session(std::string_view payload,
                                                              std::string_view keeps,
                                                              std::string_view removed);

}  // namespace zeph_core::model
