// The hashes of one photo as the grouping code receives them from the hash jobs.
#pragma once

#include <cstdint>
#include <optional>

#include "cache/values.h"

namespace zeph_core::hash {

struct PhotoHashes {
  // Position of the photo in the list handed to the hash job (within its batch when streaming).
  std::uint64_t index = 0;
  std::uint64_t dhash = 0;
  std::uint64_t phash = 0;
  // Mean R, G, B, then R, G, B of quadrants 1 to 4.
  cache::AvgColors colors;
  // The 16 x 16 grey grid, where the hash job has one (see signature.h). Its initialiser lets
  // brace lists that end with the colours leave it out without a warning.
  std::optional<cache::PictureSignature> signature{};
  friend bool operator==(const PhotoHashes&, const PhotoHashes&) = default;
};

}  // namespace zeph_core::hash
