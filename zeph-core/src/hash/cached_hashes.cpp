/*
 * Looks for values in three steps, cheapest first: rows under the current keys, rows from before
 * orientation was applied, and finally a decode whose results are stored for next time. The older
 * rows serve the hashes and colours but not the signature. A failed decode returns its error
 * before anything is computed or stored here.
 */
#include "hash/cached_hashes.h"

#include <optional>

#include "cache/session.h"
#include "decode/analysis_cache.h"
#include "decode/orient.h"
#include "hash/perceptual.h"
#include "hash/signature.h"

namespace zeph_core::hash {
namespace {

using cache::CacheKind;
using cache::CacheValue;

// Hashes are cached as the signed 64-bit value with the same bits.
std::optional<std::uint64_t> as_hash(const std::optional<CacheValue>& v) {
  if (!v) return std::nullopt;
  // A row holding another type counts as missing, so the caller goes on to compute the value. The
  // cast keeps the bits: a stored -1 is a hash with all 64 bits set.
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::optional<cache::AvgColors> as_colors(const std::optional<CacheValue>& v) {
  if (!v) return std::nullopt;
  if (const auto* c = std::get_if<cache::AvgColors>(&*v)) return *c;
  return std::nullopt;
}

std::optional<cache::PictureSignature> cached_signature(const std::filesystem::path& path) {
  const auto v = cache::cache_get(CacheKind::Signature, path);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<cache::PictureSignature>(&*v)) return *s;
  return std::nullopt;
}

cache::PictureSignature store_signature(const std::filesystem::path& path,
                                        const decode::AnalysisImage& image) {
  cache::PictureSignature s = compute_picture_signature(image);
  cache::cache_put(CacheKind::Signature, path, std::nullopt, s);
  return s;
}

std::optional<std::uint64_t> cached_hash(CacheKind kind, const std::filesystem::path& path) {
  return as_hash(cache::cache_get(kind, path));
}

void store_hash(CacheKind kind, const std::filesystem::path& path, std::uint64_t value) {
  cache::cache_put(kind, path, std::nullopt, static_cast<std::int64_t>(value));
}

// The values found so far, each absent until a row supplies it. The signature is left out of
// `complete`, so its absence alone never leads to a decode.
struct Found {
  std::optional<std::uint64_t> dhash, phash;
  std::optional<cache::AvgColors> colors;
  bool complete() const { return dhash && phash && colors; }
};

// Fills what `got` misses (of the dHash alone, or of all three) from the rows stored before
// pictures were analysed turned by their orientation, and stores it under the current keys,
// when every missing value is there and the photo needs no turning (they describe the same
// picture then). The tag is read only when the rows are there.
void take_over_unturned(const std::filesystem::path& path, Found& got, bool dhash_only) {
  Found old;
  // Returns true only when neither the current nor the older row has the value. A value already in
  // `got` leaves its `old` field empty, so the storing steps below skip it and cannot overwrite
  // it.
  auto missing = [&](auto& have, auto& from_old, CacheKind kind, auto as) {
    if (have) return false;
    from_old = as(cache::cache_get_before_orientation(kind, path));
    return !from_old;
  };
  if (missing(got.dhash, old.dhash, CacheKind::DHash, as_hash)) return;
  if (!dhash_only && (missing(got.phash, old.phash, CacheKind::PHash, as_hash) ||
                      missing(got.colors, old.colors, CacheKind::AvgColors, as_colors)))
    return;
  if (!decode::seen_as_stored(path)) return;
  // The inner assignment fills `got` and yields the value to store, so the caller sees it without
  // another cache read.
  if (old.dhash) store_hash(CacheKind::DHash, path, *(got.dhash = old.dhash));
  if (old.phash) store_hash(CacheKind::PHash, path, *(got.phash = old.phash));
  if (old.colors)
    cache::cache_put(CacheKind::AvgColors, path, std::nullopt, *(got.colors = old.colors));
}

}  // namespace

std::expected<std::uint64_t, std::string> get_or_compute_dhash(const std::filesystem::path& path) {
  Found got;
  if ((got.dhash = cached_hash(CacheKind::DHash, path))) return *got.dhash;
  // True limits the search to the dHash; missing pHash or colour rows must not block it here.
  take_over_unturned(path, got, true);
  if (got.dhash) return *got.dhash;
  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const std::uint64_t d = compute_dhash(*analysis->image);
  store_hash(CacheKind::DHash, path, d);
  return d;
}

std::expected<FileHashes, std::string> get_or_compute_hashes(const std::filesystem::path& path) {
  Found got{cached_hash(CacheKind::DHash, path), cached_hash(CacheKind::PHash, path),
            as_colors(cache::cache_get(CacheKind::AvgColors, path))};
  if (!got.complete()) take_over_unturned(path, got, false);
  // These names refer to the fields of `got`, so they include whatever was just taken over.
  const auto& [d, p, c] = got;
  if (got.complete()) return FileHashes{*d, *p, *c, cached_signature(path)};

  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  FileHashes out;
  // Colours come from the new analysis even if a cached row was found, unlike the hashes below,
  // which keep their cached values. With a cached dHash of 11 and no pHash, 11 is returned and
  // only the pHash is computed and stored.
  out.colors = analysis->colors;
  out.signature = cached_signature(path);
  if (!out.signature) out.signature = store_signature(path, *analysis->image);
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

std::expected<cache::PictureSignature, std::string> get_or_compute_signature(
    const std::filesystem::path& path) {
  if (auto cached = cached_signature(path)) return *cached;
  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return store_signature(path, *analysis->image);
}

}  // namespace zeph_core::hash
