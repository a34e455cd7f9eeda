// The completion work of a successful scan: its analytics event, the remembered folder, its
// profiling list and the thumbnail warm-up of its groups.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/photo.h"
#include "model/scan_output.h"
#include "runtime/analytics.h"
#include "runtime/app.h"
#include "scan_job/hooks.h"

namespace zeph_app::scan_job {

// The counts of a finished scan that its completion work reports.
struct ScanCounts {
  std::uint64_t walk_skipped = 0;
  std::uint64_t pipeline_skipped = 0;
  std::uint64_t scan_ms = 0;
  std::uint64_t hash_ms = 0;
  std::uint64_t file_count = 0;
  std::uint64_t group_count = 0;
};

// The sum of the groups' reclaimable bytes, saturating at the largest value.
std::uint64_t total_reclaimable(const std::vector<zeph_core::model::SimilarityGroup>& groups);

// The first nine properties of "scan_completed", in order: file_count, group_count, scan_ms,
// hash_ms, reclaimable_bytes, skipped (walk plus pipeline), decode_thumb_hit, decode_full,
// raw_jpg_pairs. Logs the number of RAW+JPEG pairs when there is one.
runtime::EventProps scan_completed_props(
    const std::vector<zeph_core::model::SimilarityGroup>& groups,
    const std::vector<zeph_core::model::PhotoFile>& photos, const ScanCounts& counts);

// Captures "scan_completed" (with "rescan": whether the folder already has a stored scan)
// and remembers the folder as last_folder in the settings file; a failure to remember is
// logged at WARN and changes nothing else. Never fails.
void finish_scan_job(runtime::AppHandle& app, const std::string& folder,
                     const std::vector<zeph_core::model::SimilarityGroup>& groups,
                     const std::vector<zeph_core::model::PhotoFile>& photos,
                     const ScanCounts& counts);

// One entry per phase name with millis and counts added, largest millis first, equal millis
// in ascending byte order of the names.
std::vector<zeph_core::model::PhaseTiming> merge_phase_timings(
    const std::vector<zeph_core::model::PhaseTiming>& phases);

// The process-wide stop flag of the warm-up threads, shared with each of them. True tells a
// running warm-up to stop at its next chunk.
std::shared_ptr<std::atomic<bool>> thumbnail_warm_stop();

// The paths of every photo of every group, in group and member order (a photo in two
// groups is listed twice).
std::vector<std::filesystem::path> grouped_photo_paths(const zeph_core::model::ScanOutput& output);

// Stops any running warm-up; then, when the groups hold a photo, starts one detached
// thread that makes their 320-pixel thumbnails in the preview folder (`warm`, default the
// real warm-up). Returns whether a thread was started.
bool spawn_thumbnail_warmup(const zeph_core::model::ScanOutput& output);
bool spawn_thumbnail_warmup(const zeph_core::model::ScanOutput& output,
                            const decltype(EngineHooks::warm)& warm);

}  // namespace zeph_app::scan_job
