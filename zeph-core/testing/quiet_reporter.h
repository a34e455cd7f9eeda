// A progress reporter that takes every report and keeps none, for runs timed without a page.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/events.h"
#include "model/photo.h"
#include "pipeline/progress.h"

namespace zeph_testing {

struct QuietReporter : zeph_core::pipeline::ProgressReporter {
  void stage(std::string_view) override {}
  void progress(const zeph_core::model::ScanProgress&) override {}
  void partial_groups(const std::vector<zeph_core::model::SimilarityGroup>&) override {}
  void preview_groups(const std::vector<zeph_core::model::SimilarityGroup>&) override {}
  void state_bytes(std::uint64_t) override {}
};

}  // namespace zeph_testing
