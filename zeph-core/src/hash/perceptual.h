// Perceptual hashes of an analysis image and the quadrant colour gate. Bit 8 * row + column
// (bit 0 least significant) belongs to cell (row, column) of an 8 x 8 grid; this layout is
// stored in the hash cache and read back by later runs.
#pragma once

#include <cstdint>

#include "cache/values.h"
#include "decode/analysis.h"
#include "hash/photo_hashes.h"

namespace zeph_core::hash {

// Difference hash: 9 x 8 triangle resize, bit set where the right neighbour is brighter.
std::uint64_t compute_dhash(const decode::AnalysisImage& image);

// DCT hash: 32 x 32 triangle resize, 8 x 8 lowest DCT frequencies against their median.
std::uint64_t compute_phash(const decode::AnalysisImage& image);

// True when some quadrant's |dR| + |dG| + |dB| exceeds 96; the overall mean is not compared.
bool colors_differ(const cache::AvgColors& a, const cache::AvgColors& b) noexcept;

}  // namespace zeph_core::hash
