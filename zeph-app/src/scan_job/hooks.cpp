/*
 * Fills the record of engine steps with the real functions. Callers get their own copy, so
 * replacing one step in it affects nobody else.
 */
#include "scan_job/hooks.h"

#include "pipeline/stream.h"
#include "preview/warm.h"

namespace zeph_app::scan_job {

EngineHooks real_engine_hooks() {
  namespace pl = zeph_core::pipeline;
  EngineHooks h;
  h.walk = &zeph_core::search::walk_scan_folder;
  h.pipeline = &pl::run_stream_pipeline;
  // group_bulk's last parameter (the hash step) keeps its default.
  h.bulk = [](const std::vector<zeph_core::model::PhotoFile>& photos,
              const pl::PipelineOptions& options, bool auto_suggest_keep,
              std::vector<zeph_core::model::PhaseTiming>& phases) {
    // A default argument is not part of a function's type, so a plain pointer to group_bulk could
    // not be called with four arguments.
    return pl::group_bulk(photos, options, auto_suggest_keep, phases);
  };
  h.warm = &zeph_core::preview::warm_thumbnails;
  return h;
}

}  // namespace zeph_app::scan_job
