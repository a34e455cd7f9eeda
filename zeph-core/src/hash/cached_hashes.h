// The perceptual hashes and the picture signature of a file: from the hash cache, or computed
// from its analysis image and stored there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cache/values.h"

namespace zeph_core::hash {

struct FileHashes {
  std::uint64_t dhash = 0;
  std::uint64_t phash = 0;
  cache::AvgColors colors;
  // Absent when the hashes came from the cache and no signature was stored with them.
  std::optional<cache::PictureSignature> signature{};
};

// The dHash, or the analysis decode's error text.
std::expected<std::uint64_t, std::string> get_or_compute_dhash(const std::filesystem::path& path);

// dHash, pHash and colours; decodes only when one of the three is not cached, and then stores
// only the hashes that were missing. The signature is the cached one, else the one a decode
// made (and stored); with all three hashes cached and no signature, none: a decode for it
// alone would turn a warm rescan cold. The error is the analysis decode's text, unchanged.
std::expected<FileHashes, std::string> get_or_compute_hashes(const std::filesystem::path& path);

// The picture signature, decoding (and storing it) when it is not cached; the error is the
// analysis decode's text, unchanged.
std::expected<cache::PictureSignature, std::string> get_or_compute_signature(
    const std::filesystem::path& path);

}  // namespace zeph_core::hash
