// What the scan job hands the pipeline for one scan, read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeph_core::pipeline {

struct PipelineOptions {
  std::optional<std::size_t> max_workers;        // sizes the hash pool at its first use only
  std::optional<std::filesystem::path> db_path;  // absent: no preference load, no results write
  float similarity_threshold = 0.85f;
  std::uint32_t auto_mark_distance = 3;  // 0 turns auto-marking off
  std::uint32_t keep_count = 1;
  float keep_ratio = 0.0f;
  bool aesthetic_off = false;
  std::uint8_t pick_mode = 0;  // a PickStrategy, or 8 (by size) / 9 (scan order, no strategy)
};

// roundf((1 - t) * 64) in f32, saturated to 0..64; 0 for t <= 0 or NaN.
std::uint32_t auto_mark_distance_from(float auto_mark_threshold) noexcept;

}  // namespace zeph_core::pipeline
