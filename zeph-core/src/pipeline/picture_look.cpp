/*
 * Chains the grey decode into the key point extraction; a failed decode hands on its error text
 * and extracts nothing.
 */
#include "pipeline/picture_look.h"

#include "decode/seen_grey.h"

namespace zeph_core::pipeline {

std::expected<compare::PictureFeatures, std::string> file_picture_features(
    const std::filesystem::path& path) {
  auto grey = decode::seen_grey(path, compare::kMatchSide);
  if (!grey) return std::unexpected(std::move(grey.error()));
  return compare::picture_features(grey->u8.data(), grey->width, grey->height);
}

}  // namespace zeph_core::pipeline
