// The picture signature: a 16 x 16 grid of the analysis raster's mean grey, stored in the hash
// cache beside the perceptual hashes, and the distance between two of them. It tells copies of
// flat, low-detail pictures (whose dHash has few set or few clear bits) apart from unrelated
// pictures that hash alike.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cache/values.h"
#include "decode/analysis.h"

namespace zeph_core::hash {

// The grid's side in cells.
inline constexpr std::uint32_t kSignatureSide = 16;

// Grey levels below which a grid's standard deviation counts as this much, so a uniform grid
// is compared as a nearly uniform one and never divides by zero.
inline constexpr double kSignatureSpreadFloor = 8.0;

// Cell (cx, cy) holds the mean of pixels x0 <= x < x1, y0 <= y < y1, where x0 = cx * w / 16
// and x1 = max(x0 + 1, (cx + 1) * w / 16) (likewise for y), rounded to nearest: a raster
// narrower than 16 pixels repeats pixels over cells. Integer arithmetic only, as the grid is
// stored. A raster without pixels (or fewer than its size says) gives the all-zero grid.
cache::PictureSignature compute_picture_signature(const decode::AnalysisImage& image);

// What normalises a grid: cell v becomes v * scale - offset (mean 0, spread 1 with the floor).
// Computed once per grid, so that a distance costs one pass over the cells.
struct SignatureScale {
  float scale = 0;
  float offset = 0;
};
SignatureScale signature_scale(const cache::PictureSignature& s) noexcept;

// Each grid shifted to mean 0 and divided by its standard deviation (at least
// kSignatureSpreadFloor); the root mean square of the cells' differences. 0 for equal grids,
// unchanged by a brightness or contrast change that clips no cell; about 1.4 for unrelated
// grids of full spread.
float signature_distance(const cache::PictureSignature& a,
                         const cache::PictureSignature& b) noexcept;
// The same with the scales known.
float signature_distance(const cache::PictureSignature& a, SignatureScale sa,
                         const cache::PictureSignature& b, SignatureScale sb) noexcept;

// The normalised cells projected on the lowest frequencies of the grid's orthonormal cosine
// basis: an orthonormal projection, so the Euclidean distance of two projections never
// exceeds that of the cells (16 x the signature distance). Near-uniform pictures keep most of
// their differences there, so the projections tell most unrelated ones apart.
inline constexpr std::size_t kSignatureLowBands = 8;
std::array<float, kSignatureLowBands> signature_low_bands(const cache::PictureSignature& s,
                                                          SignatureScale scale) noexcept;

// Whether a dHash may lie within `reach` bits of a low-information one (fewer than 16 set or
// fewer than 16 clear bits), where the hashes alone cannot be trusted.
constexpr bool signature_wanted(std::uint64_t dhash, std::uint32_t reach) noexcept {
  const std::int64_t set = std::popcount(dhash);
  const std::int64_t r = reach;
  return set < 16 + r || set > 48 - r;
}

}  // namespace zeph_core::hash
