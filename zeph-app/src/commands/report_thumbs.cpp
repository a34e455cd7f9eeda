/*
 * Gives the report its thumbnails as encoded bytes held in strings, looked up in or made through
 * one cache folder; a batch puts the single-photo path on a pool.
 */
#include "commands/report_thumbs.h"

#include <cstdint>

#include "preview/entry.h"
#include "preview/load.h"
#include "thumb_protocol/pool.h"

namespace zeph_app::commands {
namespace {

// Shared by lookup and making, so that cached finds the entries generate leaves.
constexpr std::uint32_t kReportThumbPx = 320;

std::string as_text(const zeph_core::preview::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<std::string> PreviewCacheThumbs::cached(const std::string& path) {
  auto bytes = zeph_core::preview::cached_thumbnail_bytes(path, kReportThumbPx, folder_);
  if (!bytes) return std::nullopt;
  return as_text(*bytes);
}

std::expected<std::string, std::string> PreviewCacheThumbs::generate(const std::string& path) {
  auto bytes = zeph_core::preview::load_thumbnail_bytes(path, kReportThumbPx, folder_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return as_text(*bytes);
}

std::vector<std::expected<std::string, std::string>> PreviewCacheThumbs::generate_all(
    std::span<const std::string> paths) {
  auto pool = thumb_protocol::build_thumb_pool();
  // The qualified name skips virtual dispatch; a plain generate_all(paths) would call this
  // override again without end.
  if (!pool) return ThumbnailSource::generate_all(paths);
  // Pool threads run generate side by side on this one object, which is why it only reads folder_.
  auto made = (*pool)->run_each(paths.size(), [&](std::size_t i) { return generate(paths[i]); });
  // Each result has two layers, the task's outcome around generate's own; both failures end up as
  // the same plain error text.
  std::vector<std::expected<std::string, std::string>> out;
  out.reserve(made.size());
  for (auto& m : made)  // a panicking decode is that photo's failure
    out.push_back(m ? std::move(*m) : std::unexpected(std::move(m.error())));
  return out;
}

}  // namespace zeph_app::commands
