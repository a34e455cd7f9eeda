// The exact-duplicate pass: the BLAKE3 of every photo's content (through the hash cache) and
// the groups of photos whose files are equal.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/photo.h"
#include "pipeline/progress.h"

namespace zeph_core::pipeline {

// Sets (or clears, when the file cannot be read) `blake3` of every photo, in parallel; ticks
// `progress` with ("hash", done, total, 0) every 25 files when given. Never fails.
void run_exact_pass(std::vector<model::PhotoFile>& photos, const ProgressFn* progress = nullptr);

// Groups of at least two photos with equal `blake3`, members oldest file first (to the
// nanosecond; at one time a name without a copy mark first; then in scan order), largest
// reclaimable bytes first (ties in order of their first member).
std::vector<model::SimilarityGroup> group_exact_duplicates(
    const std::vector<model::PhotoFile>& photos);

// The paths of every exact group's members but its first.
std::set<std::string> exact_exclusion_set(const std::vector<model::SimilarityGroup>& groups);

// Copies of the photos outside the exclusion set, in scan order.
std::vector<model::PhotoFile> similarity_input(const std::vector<model::PhotoFile>& photos,
                                               const std::set<std::string>& excluded);

}  // namespace zeph_core::pipeline
