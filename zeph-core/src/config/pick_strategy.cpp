/*
 * Maps each PickStrategy to its settings id and its JSON variant name through one table indexed by
 * the enum value. The way back from an id searches the same table, so both directions agree.
 */
#include "config/pick_strategy.h"

namespace zeph_core::config {

namespace {

struct Names {
  std::string_view id;
  std::string_view variant;
};

// Rows must stay in enum value order: QualityAI is 6 and so reads the seventh row.
constexpr std::array<Names, 8> kNames = {{
    {"largest_file", "LargestFile"},
    {"sharpness_laplacian", "SharpnessLaplacian"},
    {"sharpness_tenengrad", "SharpnessTenengrad"},
    {"sharpness_fft", "SharpnessFftHighFreq"},
    {"sharpness_combined", "SharpnessCombined"},
    {"group_medoid", "GroupMedoid"},
    {"quality_ai", "QualityAI"},
    {"preserve_original", "PreserveOriginal"},
}};

}  // namespace

std::string_view strategy_id(PickStrategy s) noexcept {
  // The remainder keeps a value outside the enum inside the table: 9 % 8 reads row 1.
  return kNames[static_cast<std::size_t>(s) % kNames.size()].id;
}

std::string_view strategy_variant_name(PickStrategy s) noexcept {
  return kNames[static_cast<std::size_t>(s) % kNames.size()].variant;
}

PickStrategy strategy_from_id(std::string_view id) noexcept {
  if (id.empty()) return PickStrategy::SharpnessCombined;
  for (PickStrategy s : kAllPickStrategies)
    if (strategy_id(s) == id) return s;
  return PickStrategy::LargestFile;
}

void json_write(json::Writer& w, PickStrategy s) {
  w.string(strategy_variant_name(s));
}

}  // namespace zeph_core::config
