// The folder walk of a scan: the candidate files of a folder tree under the settings'
// filters, then each candidate's metadata read on the data-parallel pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/events.h"
#include "model/photo.h"
#include "model/scan_output.h"
#include "search/extension_filter.h"
#include "search/skip_reason.h"

namespace zeph_core::search {

// Where the walk reports its progress: the scan's entry in the operation registry and the
// page's event stream. Both calls may come from any pool thread, one at a time.
class ScanProgressTarget {
 public:
  virtual ~ScanProgressTarget() = default;
  // Updates the scan's operation (stage, done, total, reclaimable bytes).
  virtual void op_update(std::string_view stage, std::uint64_t done, std::uint64_t total,
                         std::uint64_t reclaimable_bytes) = 0;
  // Publishes one "scan_stage" event.
  virtual void emit_scan_stage(const model::ScanProgress& progress) = 0;
};

struct WalkOutcome {
  std::vector<model::PhotoFile> photos;  // in walk order
  // Candidates without a photo, plus folders and entries whose listing failed.
  std::uint64_t skipped = 0;
  // The first of those skipped paths, each with why it was left out.
  SkipList skips;
  // Photos described from the metadata index without opening the file.
  std::uint64_t reused = 0;
};

// Walks `folder`, reads every candidate's metadata (through the metadata index when
// `use_index`) and returns the photos. Errors: "folder not found: {}" and
// "failed to read dir {}: {}" for the root.
std::expected<WalkOutcome, std::string> walk_scan_folder(std::string_view folder,
                                                         const config::Config& settings,
                                                         bool use_index,
                                                         std::vector<model::PhaseTiming>* profiling,
                                                         ScanProgressTarget& progress);

// The candidate files below `dir` in depth-first listing order, appended to `candidates`.
// `skipped_folders` counts folders and entries whose listing failed; `skipped_files`
// counts candidates dropped by the walk itself (names that are not UTF-8, second paths of
// one file); each of them is also added to `skips` when given. Fails only when `dir` itself
// cannot be listed.
std::expected<void, std::string> walk_directory(const std::filesystem::path& dir,
                                                const config::Config& settings,
                                                std::vector<std::filesystem::path>& candidates,
                                                std::uint64_t& skipped_folders,
                                                std::uint64_t& skipped_files,
                                                SkipList* skips = nullptr);

// True when the folder's lower-cased path text begins with a lower-cased exclusion entry.
bool is_excluded_folder(const config::Config& settings, const std::filesystem::path& folder);

// Appends {name, whole milliseconds of `elapsed`, count} to `profiling`.
void record_phase(std::vector<model::PhaseTiming>& profiling, std::string name,
                  std::chrono::nanoseconds elapsed, std::uint64_t count);

}  // namespace zeph_core::search
