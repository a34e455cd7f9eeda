#include "decode/analysis_cache.h"

#include <atomic>
#include <memory>
#include <variant>

#include "cache/key.h"
#include "cache/session.h"
#include "decode/held_pictures.h"
#include "decode/orient.h"
#include "decode/seen_grey.h"
#include "log/facade.h"

namespace zeph_core::decode {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::decode";

constexpr std::uint64_t kEntryOverhead = 128;

std::uint64_t entry_bytes(const Analysis& a) {
  return static_cast<std::uint64_t>(a.image->width) * a.image->height + kEntryOverhead;
}

std::atomic<std::uint64_t> g_thumb_hit{0};
std::atomic<std::uint64_t> g_thumb_decode_fail{0};
std::atomic<std::uint64_t> g_thumb_miss{0};
std::atomic<std::uint64_t> g_full_decode{0};

void count(std::atomic<std::uint64_t>& counter) {
  const std::uint64_t now = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (now % 500 == 0 && log::level_on(log::Level::Info)) {
    const DecodeStats s = decode_stats();
    ZLOG_INFO("decode stats: thumb_hit={} thumb_decode_fail={} thumb_miss={} full_decode={}",
              s.thumb_hit, s.thumb_decode_fail, s.thumb_miss, s.full_decode);
  }
}

DecodedImageCache& process_cache() {
  static DecodedImageCache cache;
  return cache;
}

std::mutex g_sources_mu;
AnalysisSources& sources() {
  static AnalysisSources s = library_analysis_sources();
  return s;
}

AnalysisSources current_sources() {
  std::lock_guard lock(g_sources_mu);
  return sources();
}

}  // namespace

std::optional<Analysis> DecodedImageCache::lookup(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void DecodedImageCache::insert(const std::string& key, Analysis entry) {
  const std::uint64_t added = entry_bytes(entry);
  std::lock_guard lock(mu_);
  auto [it, fresh] = entries_.try_emplace(key, entry);
  if (fresh) {
    queue_.push_back(key);
  } else {
    // Another thread analysed the same file meanwhile: replace, keep the queue position.
    const std::uint64_t old = entry_bytes(it->second);
    bytes_ -= std::min(bytes_, old);
    it->second = std::move(entry);
  }
  bytes_ += added;
  while (queue_.size() > kCapacity) {
    const auto gone = entries_.find(queue_.front());
    if (gone != entries_.end()) {
      bytes_ -= std::min(bytes_, entry_bytes(gone->second));
      entries_.erase(gone);
    }
    queue_.pop_front();
  }
}

std::pair<std::uint64_t, std::uint64_t> DecodedImageCache::usage() const {
  std::lock_guard lock(mu_);
  return {entries_.size(), bytes_};
}

void DecodedImageCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  queue_.clear();
  bytes_ = 0;
}

std::expected<Analysis, std::string> decode_for_analysis(const std::filesystem::path& path) {
  const std::string key = cache::cache_key("file", path, 0);
  DecodedImageCache& cache = process_cache();
  if (auto hit = cache.lookup(key)) return *std::move(hit);
  // A whole picture the FIFO has let go may still be held for the picture check: its raster,
  // with the colours stored when it was made, is what a decode would give again (the keep
  // order reads the rasters of a group's members once the scan has moved far past them).
  if (const auto held = held_pictures().find(key); held && held->raster)
    if (const auto stored = cache::cache_get(cache::CacheKind::AvgColors, path))
      if (const auto* colours = std::get_if<cache::AvgColors>(&*stored))
        return Analysis{held->raster, *colours, true};

  const AnalysisSources src = current_sources();
  std::optional<DecodedImage> picture;
  bool whole_picture = false;
  if (auto thumb = src.embedded_thumbnail(path)) {
    if (thumb->has_value()) {
      count(g_thumb_hit);
      picture = std::move(**thumb);
    } else {
      count(g_thumb_decode_fail);
      ZLOG_DEBUG("embedded thumb decode failed (fallback full): {}", path.string());
    }
  } else {
    count(g_thumb_miss);
  }
  if (!picture) {
    count(g_full_decode);
    auto full = src.full(path);
    if (!full) return std::unexpected(std::move(full.error()));
    picture = std::move(*full);
    whole_picture = true;
  }

  const auto turn = orientation_to_apply(*picture, path);
  auto analysis = analyse_picture(*picture, turn);
  // Kept for the picture check, which would decode the photo again: a dear decode (anything
  // but a JPEG, which the check decodes DCT-scaled to its luma) leaves its grey picture too,
  // made from this very decode as seen_grey makes it.
  HeldPicture held;
  const bool dear = whole_picture && dear_to_decode(path);
  if (analysis && dear) {
    auto grey = seen_grey_of(*picture, turn, kHeldGreySide);
    if (grey.pixel_count() > 0) held.grey = std::make_shared<const DecodedImage>(std::move(grey));
  }
  picture.reset();  // the full-size samples are no longer needed
  if (!analysis) return std::unexpected("decode failed " + path.string() + ": " + analysis.error());
  analysis->whole_picture = whole_picture;
  cache::cache_put(cache::CacheKind::AvgColors, path, std::nullopt, analysis->colors);
  cache.insert(key, *analysis);
  if (whole_picture) {
    held.raster = analysis->image;
    held_pictures().hold(key, std::move(held), dear);
  }
  return analysis;
}

std::optional<Analysis> cached_analysis(const std::filesystem::path& path) {
  return process_cache().lookup(cache::cache_key("file", path, 0));
}

DecodeStats decode_stats() noexcept {
  DecodeStats s;
  s.thumb_hit = g_thumb_hit.load(std::memory_order_relaxed);
  s.thumb_decode_fail = g_thumb_decode_fail.load(std::memory_order_relaxed);
  s.thumb_miss = g_thumb_miss.load(std::memory_order_relaxed);
  s.full_decode = g_full_decode.load(std::memory_order_relaxed);
  return s;
}

std::pair<std::uint64_t, std::uint64_t> decoded_cache_usage() {
  return process_cache().usage();
}

void set_analysis_sources_for_testing(AnalysisSources sources_in) {
  std::lock_guard lock(g_sources_mu);
  sources() = std::move(sources_in);
  process_cache().clear();
  held_pictures().clear();
  for (auto* counter : {&g_thumb_hit, &g_thumb_decode_fail, &g_thumb_miss, &g_full_decode})
    counter->store(0, std::memory_order_relaxed);
}

}  // namespace zeph_core::decode
