#include "hash/cached_hashes.h"

#include <optional>

#include "cache/session.h"
#include "decode/analysis_cache.h"
#include "hash/perceptual.h"

namespace zeph_core::hash {
namespace {

using cache::CacheKind;

// Hashes are cached as the signed 64-bit value with the same bits.
std::optional<std::uint64_t> cached_hash(CacheKind kind, const std::filesystem::path& path) {
  const auto v = cache::cache_get(kind, path);
  if (!v) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

void store_hash(CacheKind kind, const std::filesystem::path& path, std::uint64_t value) {
  cache::cache_put(kind, path, std::nullopt, static_cast<std::int64_t>(value));
}

std::optional<cache::AvgColors> cached_colors(const std::filesystem::path& path) {
  const auto v = cache::cache_get(CacheKind::AvgColors, path);
  if (!v) return std::nullopt;
  if (const auto* c = std::get_if<cache::AvgColors>(&*v)) return *c;
  return std::nullopt;
}

}  // namespace

std::expected<std::uint64_t, std::string> get_or_compute_dhash(const std::filesystem::path& path) {
  if (const auto d = cached_hash(CacheKind::DHash, path)) return *d;
  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const std::uint64_t d = compute_dhash(*analysis->image);
  store_hash(CacheKind::DHash, path, d);
  return d;
}

std::expected<FileHashes, std::string> get_or_compute_hashes(const std::filesystem::path& path) {
  const auto d = cached_hash(CacheKind::DHash, path);
  const auto p = cached_hash(CacheKind::PHash, path);
  const auto c = cached_colors(path);
  if (d && p && c) return FileHashes{*d, *p, *c};

  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  FileHashes out;
  out.colors = analysis->colors;
  if (d) {
    out.dhash = *d;
  } else {
    out.dhash = compute_dhash(*analysis->image);
    store_hash(CacheKind::DHash, path, out.dhash);
  }
  if (p) {
    out.phash = *p;
  } else {
    out.phash = compute_phash(*analysis->image);
    store_hash(CacheKind::PHash, path, out.phash);
  }
  return out;
}

}  // namespace zeph_core::hash
