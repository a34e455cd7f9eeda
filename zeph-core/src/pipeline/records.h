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

// The text a cancelled scan is answered with. A cancel is told by its type, Cancelled, never by
// a text: a failure's text may hold any word.
inline constexpr std::string_view kScanCancelledText = "scan cancelled";

// The text of an error: kScanCancelledText for a cancel, else the failure's own.
inline std::string error_text(const PipelineError& error) {
  if (const auto* failed = std::get_if<Failed>(&error)) return failed->text;
  return std::string(kScanCancelledText);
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
