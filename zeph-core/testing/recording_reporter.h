// A progress reporter that records every call, for pipeline tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/progress.h"

namespace zeph_testing {

// Logs each report as one line of text and, for some kinds, also keeps the data or the arrival
// time. Every override appends under one mutex, so reports from several threads fall into a single
// order. The public fields are read without that lock, so a test must wait until no thread can
// still report.
class RecordingReporter : public zeph_core::pipeline::ProgressReporter {
 public:
  void stage(std::string_view name) override {
    std::lock_guard lock(mu_);
    calls.push_back("stage " + std::string(name));
  }
  void progress(const zeph_core::model::ScanProgress& p) override {
    std::lock_guard lock(mu_);
    calls.push_back("progress " + p.stage);
    progress_calls.push_back(p);
  }
  void partial_groups(const std::vector<zeph_core::model::SimilarityGroup>& groups) override {
    std::lock_guard lock(mu_);
    calls.push_back("partial_groups " + std::to_string(groups.size()));
    // Taken under the same lock as the log line, so entry n belongs to the n-th partial_groups
    // line.
    partial_at.push_back(std::chrono::steady_clock::now());
  }
  void preview_groups(const std::vector<zeph_core::model::SimilarityGroup>& groups) override {
    std::lock_guard lock(mu_);
    calls.push_back("preview_groups " + std::to_string(groups.size()));
    // Replaces the earlier copy, so an empty report clears it.
    previews = groups;
  }
  void state_bytes(std::uint64_t bytes) override {
    std::lock_guard lock(mu_);
    calls.push_back("state_bytes " + std::to_string(bytes));
  }

  // Two partial groups, for example, give "partial_groups 2".
  std::vector<std::string> calls;
  std::vector<zeph_core::model::ScanProgress> progress_calls;
  std::vector<zeph_core::model::SimilarityGroup> previews;        // of the last preview_groups call
  std::vector<std::chrono::steady_clock::time_point> partial_at;  // when each partial_groups came

 private:
  std::mutex mu_;
};

}  // namespace zeph_testing
