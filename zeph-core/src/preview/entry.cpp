/*
 * Names, reads, writes and carries over the preview files kept in a cache folder. A thumbnail
 * lookup rounds the requested size to a bucket, derives the entry name from photo and bucket, then
 * tries that name with each extension and checks the leading bytes. Lookups add to process-wide
 * hit and miss counters. Entries stored under the older unversioned names can be moved to the
 * current ones without encoding the picture again.
 */
#include "preview/entry.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "cache/key.h"
#include "decode/orient.h"
#include "files/atomic_write.h"
#include "log/facade.h"

namespace zeph_core::preview {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::preview";
constexpr std::uint64_t kFullSide = 2560;

// The version sits above the low 32 bits and the side within them, so the two cannot overlap:
// version 1 with side 320 would give 4294967616.
std::uint64_t versioned(std::uint64_t side) {
  return PREVIEW_KEY_VERSION << 32 | side;
}

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<Bytes> read_all(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  Bytes out;
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, file);
    out.insert(out.end(), buf, buf + n);
    // A short read means end of file or an error, and ferror below tells them apart. A file of
    // exactly 64 KiB takes a second read that returns 0.
    if (n < sizeof buf) break;
  }
  if (std::ferror(file)) return std::nullopt;
  return out;
}

}  // namespace

PreviewCounters& preview_counters() noexcept {
  static PreviewCounters counters;
  return counters;
}

std::uint64_t preview_hits() noexcept {
  return preview_counters().hits.load();
}
std::uint64_t preview_misses() noexcept {
  return preview_counters().misses.load();
}

// Rounds up so that close sizes share one entry: 321 and 512 both give 512. Above 512 the answer
// is 1024, even for a request of 4000.
std::uint32_t thumbnail_bucket(std::uint32_t requested) noexcept {
  if (requested <= 320) return 320;
  if (requested <= 512) return 512;
  return 1024;
}

std::string thumbnail_entry_name(const std::filesystem::path& photo, std::uint32_t bucket) {
  return cache::cache_key("thumb", photo, versioned(bucket));
}

std::string full_entry_name(const std::filesystem::path& photo) {
  return fmt::format("full_{}", cache::cache_key("thumb", photo, versioned(kFullSide)));
}

// Passes the bare bucket to the key, with no version in the upper bits, so that entries stored
// under that form can still be found.
std::string unturned_thumbnail_entry_name(const std::filesystem::path& photo,
                                          std::uint32_t bucket) {
  return cache::cache_key("thumb", photo, bucket);
}

std::string unturned_full_entry_name(const std::filesystem::path& photo) {
  return fmt::format("full_{}", cache::cache_key("thumb", photo, kFullSide));
}

bool take_over_unturned_entry(const std::filesystem::path& folder, std::string_view old_name,
                              std::string_view name, const std::filesystem::path& photo) {
  std::optional<bool> keep;  // the tag is read only when an old entry is there
  bool renamed = false;
  for (std::string_view ext : {std::string_view("webp"), std::string_view("jpg")}) {
    const std::filesystem::path old_path = folder / fmt::format("{}.{}", old_name, ext);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(old_path, ec)) continue;
    if (!keep) keep = decode::seen_as_stored(photo);
    // The old picture is reused only if the photo is seen as stored, and deleted otherwise. File
    // errors are not reported: a failed rename just does not count towards the result.
    if (*keep) {
      std::filesystem::rename(old_path, folder / fmt::format("{}.{}", name, ext), ec);
      renamed = renamed || !ec;
    } else {
      std::filesystem::remove(old_path, ec);
    }
  }
  return renamed;
}

// Looks at the signature only, not at the picture data. In a WebP file bytes 4 to 7 hold the RIFF
// size, which varies, so they are not compared.
bool entry_bytes_valid(std::string_view extension, const Bytes& b) noexcept {
  if (extension == "webp")
    return b.size() > 12 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' &&
           b[8] == 'W' && b[9] == 'E' && b[10] == 'B' && b[11] == 'P';
  if (extension == "jpg") return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  return false;
}

std::optional<Bytes> read_preview_entry(const std::filesystem::path& folder,
                                        std::string_view name) {
  for (std::string_view ext : {std::string_view("webp"), std::string_view("jpg")}) {
    const std::filesystem::path path = folder / fmt::format("{}.{}", name, ext);
    auto bytes = read_all(path);
    // An empty file is passed over but left in place, unlike one with a wrong signature, which is
    // removed below.
    if (!bytes || bytes->empty()) continue;
    if (entry_bytes_valid(ext, *bytes)) {
      preview_counters().hits.fetch_add(1);
      return bytes;
    }
    ZLOG_DEBUG("cache entry has bad magic, dropping: {}", path.string());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  // Counted once per lookup, after both extensions have failed.
  preview_counters().misses.fetch_add(1);
  return std::nullopt;
}

std::expected<void, std::error_code> write_preview_entry(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::string_view extension,
                                                         const Bytes& bytes) {
  (void)files::create_private_dirs(folder);  // a failure shows in the write below
  const std::filesystem::path path = folder / fmt::format("{}.{}", name, extension);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Previews are made again on any loss, so they skip the flush to disk.
  auto done = files::replace_file_atomically(path, data, {.mode = 0600, .durable = false});
  if (done) return {};
  // Only a failure in the write step reaches the caller. Other failures return success, with a log
  // line if no entry exists at the path, so success does not prove that these bytes were stored.
  if (done.error().step == files::AtomicWriteStep::Write) return std::unexpected(done.error().code);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    ZLOG_DEBUG("cache rename failed for {}: {}", path.string(), done.error().code.message());
  return {};
}

std::optional<Bytes> cached_thumbnail_bytes(const std::filesystem::path& photo,
                                            std::uint32_t requested,
                                            const std::filesystem::path& folder) {
  return read_preview_entry(folder, thumbnail_entry_name(photo, thumbnail_bucket(requested)));
}

std::optional<Bytes> cached_full_image_bytes(const std::filesystem::path& photo,
                                             const std::filesystem::path& folder) {
  return read_preview_entry(folder, full_entry_name(photo));
}

}  // namespace zeph_core::preview
