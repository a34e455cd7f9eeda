// The hashes of one photo as the grouping code receives them from the hash jobs.
#pragma once

#include <cstdint>

#include "cache/values.h"

namespace zeph_core::hash {

struct PhotoHashes {
  // Position of the photo in the list handed to the hash job (within its batch when streaming).
  std::uint64_t index = 0;
  std::uint64_t dhash = 0;
  std::uint64_t phash = 0;
  // Mean R, G, B, then R, G, B of quadrants 1 to 4.
  cache::AvgColors colors;
  friend bool operator==(const PhotoHashes&, const PhotoHashes&) = default;
};

}  // namespace zeph_core::hash
