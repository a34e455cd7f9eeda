// The scan's progress as the page and the operation registry see it: the pipeline's
// ProgressReporter and the walk's progress target, both bound to one scan operation.
//
//   OpProgressReporter reporter(app, op_id);   // lent to the pipeline for one run
//   reporter.stage("hash");                    // op_update + scan_stage {hash, 0, 0, 0, 0}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/events.h"
#include "ops/registry.h"
#include "pipeline/progress.h"
#include "runtime/app.h"
#include "search/scan.h"

namespace zeph_app::scan_job {

// Every report updates the scan's entry of the managed OpRegistry (an update of a settled
// operation is ignored by the registry) and is published at once, unthrottled. Keeps no
// state of its own, so it may be called from any pool thread.
class OpProgressReporter final : public zeph_core::pipeline::ProgressReporter {
 public:
  // Both borrowed for the pipeline run.
  OpProgressReporter(runtime::AppHandle& app, const std::string& op_id)
      : app_(app), op_id_(op_id) {}

  // op_update {name, 0, 0, 0}; scan_stage {name, 0, 0, 0, 0, no eta}.
  void stage(std::string_view name) override;
  // op_update {stage, done, total, reclaimable}; scan_stage with all six fields.
  void progress(const zeph_core::model::ScanProgress& progress) override;
  // scan_groups with the list; the operation is not touched.
  void partial_groups(const std::vector<zeph_core::model::SimilarityGroup>& groups) override;
  // The same as partial_groups.
  void preview_groups(const std::vector<zeph_core::model::SimilarityGroup>& groups) override;
  // Replaces the registry's state-bytes counter; no event.
  void state_bytes(std::uint64_t bytes) override;

 private:
  runtime::AppHandle& app_;
  const std::string& op_id_;
};

// The walk's progress sink: the scan's entry of `ops` and the page's event stream.
class OpWalkProgress final : public zeph_core::search::ScanProgressTarget {
 public:
  OpWalkProgress(runtime::AppHandle& app, const ops::OpRegistry& ops, const std::string& op_id)
      : app_(app), ops_(ops), op_id_(op_id) {}

  void op_update(std::string_view stage, std::uint64_t done, std::uint64_t total,
                 std::uint64_t reclaimable_bytes) override;
  void emit_scan_stage(const zeph_core::model::ScanProgress& progress) override;

 private:
  runtime::AppHandle& app_;
  const ops::OpRegistry& ops_;
  const std::string& op_id_;
};

// The scan_stage event at the start of a stage: the stage with zero counts and no eta.
zeph_core::model::ScanProgress stage_start(std::string_view stage);

}  // namespace zeph_app::scan_job
