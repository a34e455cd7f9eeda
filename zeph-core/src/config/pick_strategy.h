// The keep strategies by which a group's photos are ordered, the photo to keep first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/writer.h"

namespace zeph_core::config {

enum class PickStrategy : std::uint8_t {
  LargestFile = 0,
  SharpnessLaplacian = 1,
  SharpnessTenengrad = 2,
  SharpnessFftHighFreq = 3,
  SharpnessCombined = 4,
  GroupMedoid = 5,
  QualityAI = 6,
  PreserveOriginal = 7,
};

inline constexpr std::array<PickStrategy, 8> kAllPickStrategies = {
    PickStrategy::LargestFile,        PickStrategy::SharpnessLaplacian,
    PickStrategy::SharpnessTenengrad, PickStrategy::SharpnessFftHighFreq,
    PickStrategy::SharpnessCombined,  PickStrategy::GroupMedoid,
    PickStrategy::QualityAI,          PickStrategy::PreserveOriginal,
};

// The text id the settings name it by: "largest_file", "sharpness_fft", ...
std::string_view strategy_id(PickStrategy s) noexcept;
// The variant name its JSON form uses: "LargestFile", "SharpnessFftHighFreq", ...
std::string_view strategy_variant_name(PickStrategy s) noexcept;
// The settings' mapping of a text id: exact and case-sensitive; "" means SharpnessCombined
// and any unknown text (and "largest_file") LargestFile.
PickStrategy strategy_from_id(std::string_view id) noexcept;

// Written as its variant name.
void json_write(json::Writer& w, PickStrategy s);

}  // namespace zeph_core::config
