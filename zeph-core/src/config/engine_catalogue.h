// The catalogue of keep strategies as the page lists them: id, name, description, strategy and
// whether it is the default, in their fixed order.
#pragma once

#include <array>
#include <string_view>

#include "config/pick_strategy.h"

namespace zeph_core::config {

// Every text field is a view that owns nothing, so an entry must be built from text that outlives
// it. The catalogue below uses string literals, which last as long as the program.
struct EngineInfo {
  std::string_view id;
  std::string_view name;
  std::string_view desc;
  PickStrategy strategy;
  bool is_default;
};

// Array order is display order and differs from the enum's: the first entry is QualityAI, whose
// enum value is 6, so find an entry by its strategy and not by index. Each id must equal what
// strategy_id returns for the same strategy, or strategy_from_id would turn the listed id into
// LargestFile.
inline constexpr std::array<EngineInfo, 8> kEngineCatalogue = {{
    {"quality_ai", "AI quality (composite)",
     "Tile-peak sharpness + exposure quality (most comprehensive, recommended)",
     PickStrategy::QualityAI, true},
    {"preserve_original", "Preserve original",
     "Camera metadata + resolution first, sharpness as tie-break (keeps original over "
     "sharpened edits)",
     PickStrategy::PreserveOriginal, false},
    {"sharpness_combined", "Combined sharpness", "Laplacian + Tenengrad + FFT weighted",
     PickStrategy::SharpnessCombined, false},
    {"sharpness_laplacian", "Sharpest (Laplacian)", "Classic blur detection: edge variance",
     PickStrategy::SharpnessLaplacian, false},
    {"sharpness_tenengrad", "Sharpest (Tenengrad)", "Sobel gradient energy",
     PickStrategy::SharpnessTenengrad, false},
    {"sharpness_fft", "Sharpest (FFT)", "High-frequency energy ratio",
     PickStrategy::SharpnessFftHighFreq, false},
    {"group_medoid", "Group medoid", "Closest to the rest of the group", PickStrategy::GroupMedoid,
     false},
    {"largest_file", "Largest file", "Largest file size (back-compat fallback)",
     PickStrategy::LargestFile, false},
}};

}  // namespace zeph_core::config
