/*
 * Forwards the scan's progress to the operation registry and to the page's event stream.
 * OpProgressReporter serves the pipeline: stage() and progress() update the registry entry first
 * and then emit the event, while group lists skip the registry. OpWalkProgress serves the walk,
 * which calls its two halves separately. Both borrow the app and the operation id, so these must
 * outlive the run.
 */
#include "scan_job/reporter.h"

#include <atomic>

#include "core_stream/stream.h"

namespace zeph_app::scan_job {
namespace {

// The registry is registered at set-up, before any scan; a handle without one (tests of
// other parts) only loses the operation updates.
void update_op(runtime::AppHandle& app, const std::string& op_id, std::string_view stage,
               std::uint64_t done, std::uint64_t total, std::uint64_t reclaimable) {
  // A handle that manages no registry loses the update without an error, and the caller goes on to
  // emit its event.
  if (auto ops = app.state<ops::OpRegistry>())
    ops::op_update(*ops, op_id, stage, done, total, reclaimable);
}

}  // namespace

zeph_core::model::ScanProgress stage_start(std::string_view stage) {
  return zeph_core::model::ScanProgress{std::string(stage), 0, 0, 0, 0, std::nullopt};
}

void OpProgressReporter::stage(std::string_view name) {
  update_op(app_, op_id_, name, 0, 0, 0);
  core_stream::emit_core_event(app_, stage_start(name));
}

void OpProgressReporter::progress(const zeph_core::model::ScanProgress& p) {
  update_op(app_, op_id_, p.stage, p.done, p.total, p.reclaimable_bytes);
  core_stream::emit_core_event(app_, p);
}

void OpProgressReporter::partial_groups(
    const std::vector<zeph_core::model::SimilarityGroup>& groups) {
  core_stream::publish_groups(app_, groups);
}

void OpProgressReporter::preview_groups(
    const std::vector<zeph_core::model::SimilarityGroup>& groups) {
  core_stream::publish_groups(app_, groups);
}

void OpProgressReporter::state_bytes(std::uint64_t bytes) {
  // Relaxed order is enough because the number stands alone and publishes no other data.
  if (auto ops = app_.state<ops::OpRegistry>())
    ops->state_bytes().store(bytes, std::memory_order_relaxed);
}

void OpWalkProgress::op_update(std::string_view stage, std::uint64_t done, std::uint64_t total,
                               std::uint64_t reclaimable_bytes) {
  // Uses the registry it was given instead of asking the app, so the walk's updates also reach a
  // registry that the job made for itself.
  ops::op_update(ops_, op_id_, stage, done, total, reclaimable_bytes);
}

void OpWalkProgress::emit_scan_stage(const zeph_core::model::ScanProgress& progress) {
  core_stream::emit_core_event(app_, progress);
}

}  // namespace zeph_app::scan_job
