#include "model/replies.h"

namespace zeph_core::model {

std::vector<BestEngine> best_engine_catalogue() {
  using config::PickStrategy;
  return {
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
      {"group_medoid", "Group medoid", "Closest to the rest of the group",
       PickStrategy::GroupMedoid, false},
      {"largest_file", "Largest file", "Largest file size (back-compat fallback)",
       PickStrategy::LargestFile, false},
  };
}

}  // namespace zeph_core::model
