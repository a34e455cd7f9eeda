/*
 * Serves previews through the cache: a request is looked up under its entry name, then under the
 * name used before previews were turned, and only then generated and stored. Storing counts the
 * creation and now and then prunes the folder, on the calling thread. The data URL functions wrap
 * the same loaders, so they fill the cache as well. Generation errors go to the caller and leave
 * no entry behind.
 */
#include "preview/load.h"

#include <chrono>

#include "log/facade.h"
#include "preview/generate.h"
#include "preview/prune.h"
#include "text/base64.h"

namespace zeph_core::preview {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::preview";
constexpr std::uint64_t kPruneIntervalMs = 30'000;

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The time is kept as an unsigned number, so a clock set before the epoch gives 0 instead of
// wrapping to a huge value.
std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The extension whose validity test the bytes pass: an encoder fallback is filed under the
// format it really holds, so the reader does not drop it and make it again on every request.
std::string_view extension_for(const Bytes& bytes, std::string_view preferred) {
  // A thumbnail that fell back to JPEG fails the "webp" test and is stored as .jpg, the second
  // name the reader tries.
  if (entry_bytes_valid(preferred, bytes)) return preferred;
  return preferred == "webp" ? "jpg" : "webp";
}

// The write result is ignored because the caller already holds the bytes; a failed write only
// means that the next request makes them again.
void store_and_maybe_prune(const std::filesystem::path& folder, const std::string& name,
                           std::string_view preferred, const Bytes& bytes) {
  (void)write_preview_entry(folder, name, extension_for(bytes, preferred), bytes);
  if (claim_prune_after_creation(preview_counters(), wall_clock_ms())) prune_preview_cache(folder);
}

}  // namespace

// Claims a prune when 30 seconds have passed since the last one, or on each 64th creation whatever
// the time. With last at 100000, a creation at 120000 is refused and one at 130000 claims. As last
// starts at 0, the first creation in a process normally claims at once. The exchange fails for a
// thread whose loaded time has since been replaced, so threads racing on the same old value do not
// all prune.
bool claim_prune_after_creation(PreviewCounters& counters, std::uint64_t now_ms) noexcept {
  const std::uint32_t before = counters.created.fetch_add(1);
  std::uint64_t last = counters.last_prune_ms.load();
  // A clock that was set back counts as no time passed, where plain subtraction would wrap and
  // prune at once.
  const std::uint64_t elapsed = now_ms > last ? now_ms - last : 0;
  if (before % 64 != 63 && elapsed < kPruneIntervalMs) return false;
  return counters.last_prune_ms.compare_exchange_strong(last, now_ms);
}

std::expected<Bytes, std::string> load_thumbnail_bytes(const std::filesystem::path& photo,
                                                       std::uint32_t requested,
                                                       const std::filesystem::path& folder) {
  // The name and the picture both use the bucket, not the requested side, so requests for 240 and
  // 300 share one 320 entry.
  const std::uint32_t bucket = thumbnail_bucket(requested);
  const std::string name = thumbnail_entry_name(photo, bucket);
  const auto start = Clock::now();
  if (auto hit = read_preview_entry(folder, name)) {
    const std::uint64_t ms = ms_since(start);
    if (ms > kSlowHitMs)
      ZLOG_WARN("thumbnail cache hit 異常慢（{}ms > {}ms）——cache 可能失效/格式 drift: {}", ms,
                kSlowHitMs, photo.string());
    return std::move(*hit);
  }
  // Reached only after a miss. A renamed entry is read again and counts a hit on top of that miss;
  // if the read gives nothing, generation follows as usual.
  if (take_over_unturned_entry(folder, unturned_thumbnail_entry_name(photo, bucket), name, photo))
    if (auto kept = read_preview_entry(folder, name)) return std::move(*kept);
  auto bytes = generate_thumbnail(photo, bucket);
  // Errors are not cached, so a photo that fails is tried again on the next request.
  if (!bytes) return bytes;
  store_and_maybe_prune(folder, name, "webp", *bytes);
  return bytes;
}

std::expected<Bytes, std::string> load_full_image_bytes(const std::filesystem::path& photo,
                                                        const std::filesystem::path& folder) {
  const std::string name = full_entry_name(photo);
  const auto start = Clock::now();
  if (auto hit = read_preview_entry(folder, name)) {
    const std::uint64_t ms = ms_since(start);
    if (ms > kSlowHitMs)
      ZLOG_WARN("full cache hit 異常慢（{}ms > {}ms）——cache 可能失效/格式 drift: {}", ms,
                kSlowHitMs, photo.string());
    return std::move(*hit);
  }
  if (take_over_unturned_entry(folder, unturned_full_entry_name(photo), name, photo))
    if (auto kept = read_preview_entry(folder, name)) return std::move(*kept);
  auto bytes = generate_full_preview(photo);
  if (!bytes) return bytes;
  // The preferred format is JPEG here, so it is a WebP fallback that gets filed under the other
  // extension.
  store_and_maybe_prune(folder, name, "jpg", *bytes);
  return bytes;
}

std::string base64_encode(const Bytes& in) {
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

std::expected<std::string, std::string> thumbnail_data_url(const std::filesystem::path& photo,
                                                           std::uint32_t requested,
                                                           const std::filesystem::path& folder) {
  // This can generate, store and prune like a direct load; only the text form is built anew on
  // each call.
  auto bytes = load_thumbnail_bytes(photo, requested, folder);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return "data:image/webp;base64," + base64_encode(*bytes);
}

std::expected<std::string, std::string> full_image_data_url(const std::filesystem::path& photo,
                                                            const std::filesystem::path& folder) {
  auto bytes = load_full_image_bytes(photo, folder);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return "data:image/jpeg;base64," + base64_encode(*bytes);
}

}  // namespace zeph_core::preview
