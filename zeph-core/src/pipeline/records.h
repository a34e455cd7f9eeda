// What a streaming run and the bulk fallback return, and the cancel check they consult.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/photo.h"
#include "model/scan_output.h"

namespace zeph_core::pipeline {

// True when the scan is to stop.
using CancelCheck = std::function<bool()>;

struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using PipelineError = std::variant<Cancelled, Failed>;

// The text the scan job answers with; a cancel is told apart by its word "cancelled".
inline constexpr std::string_view kScanCancelledText = "scan cancelled";
inline bool is_cancelled_text(std::string_view text) noexcept {
  return text.find("cancelled") != std::string_view::npos;
}

struct PipelineOutput {
  std::vector<model::SimilarityGroup> groups;
  model::PipelineReport report;
  std::vector<std::string> skipped_paths;
  std::uint64_t skipped = 0;
  std::vector<std::string> skipped_reasons;  // one per path, in plain words
};

struct BulkOutput {
  std::vector<model::SimilarityGroup> groups;
  std::vector<std::string> skipped_paths;
  std::uint64_t skipped = 0;
  std::vector<std::string> skipped_reasons;  // one per path, in plain words
};

}  // namespace zeph_core::pipeline
