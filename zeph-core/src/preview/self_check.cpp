/*
 * Tests the preview cache by using it: a generated PNG goes into the folder, the same thumbnail is
 * loaded twice, and the two results and the entry file are compared with what a working cache
 * gives. The steps build on each other, since the second load is a hit only if the first one
 * stored its result. Failures come back as text, with the step that failed first.
 */
#include "preview/self_check.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <vector>

#include <png.h>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "preview/entry.h"
#include "preview/load.h"

namespace zeph_core::preview {
namespace {

constexpr std::uint32_t kProbeWidth = 320;
constexpr std::uint32_t kProbeHeight = 200;
// Falls into the 320 bucket, so the probe is as wide as the thumbnail's limit.
constexpr std::uint32_t kProbeRequest = 128;

// Called by libpng with each piece of output; the io pointer is the string handed to
// png_set_write_fn.
void append_png(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

// RGBA with red x mod 255, green y mod 255, blue 120, opaque; nothing if libpng fails.
std::optional<std::string> probe_png() {
  std::vector<std::uint8_t> rows(std::size_t{kProbeWidth} * kProbeHeight * 4);
  for (std::uint32_t y = 0; y < kProbeHeight; ++y)
    for (std::uint32_t x = 0; x < kProbeWidth; ++x) {
      std::uint8_t* px = rows.data() + (std::size_t{y} * kProbeWidth + x) * 4;
      // Red starts again at column 255, so column 319 has 64; green does not wrap within 200 rows.
      px[0] = static_cast<std::uint8_t>(x % 255);
      px[1] = static_cast<std::uint8_t>(y % 255);
      px[2] = 120;
      px[3] = 255;
    }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // An error in a later libpng call jumps back to this line, so one branch frees both structs.
  // `rows` and `out` are built before it and are destroyed normally by the return.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_IHDR(png, info, kProbeWidth, kProbeHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < kProbeHeight; ++y)
    png_write_row(png, rows.data() + std::size_t{y} * kProbeWidth * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An empty file gives empty bytes rather than nothing, so the caller checks for both.
std::optional<Bytes> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The self-check's own, looser test of an entry's first bytes.
bool loose_magic_ok(std::string_view ext, const Bytes& b) {
  // The size is tested first, which keeps the indexing in range. An extension other than "webp" is
  // tested as JPEG.
  if (ext == "webp")
    return b.size() > 4 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F';
  return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8;
}

}  // namespace

std::expected<PreviewSelfCheckReport, std::string> preview_cache_self_check(
    const std::filesystem::path& folder) {
  // Must come first, as the probe is written straight into this folder.
  if (auto made = files::create_private_dirs(folder); !made)
    return std::unexpected(fmt::format("cache dir create failed: {}", made.error().message()));
  // The ".png" ending keeps the probe from being counted or deleted as an entry by a prune that
  // the load sets off.
  const std::filesystem::path probe = folder / "__self_check_cache_probe.png";
  auto png = probe_png();
  if (!png) return std::unexpected(std::string("probe write failed: png encode failed"));
  if (auto written = files::write_file_atomically(probe, *png); !written)
    return std::unexpected(fmt::format("probe write failed: {}", written.error().message()));
  auto drop_probe = [&] {
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
  };

  auto cold = load_thumbnail_bytes(probe, kProbeRequest, folder);
  if (!cold) return std::unexpected(std::move(cold.error()));
  if (cold->empty()) {
    drop_probe();
    return std::unexpected(std::string("self-check cold thumbnail empty"));
  }
  // Started after the cold load, so the reported time covers the warm one alone.
  const auto start = std::chrono::steady_clock::now();
  auto warm = load_thumbnail_bytes(probe, kProbeRequest, folder);
  if (!warm) return std::unexpected(std::move(warm.error()));
  const auto warm_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  // A hit must return the very bytes that the miss returned.
  if (*warm != *cold) {
    drop_probe();
    return std::unexpected(std::string("self-check warm 同 cold 內容唔一致（cache 可能寫錯內容）"));
  }

  // Totals of the shared counters, which include loads made before this check.
  const std::uint64_t hits = preview_hits();
  const std::uint64_t misses = preview_misses();
  // Worked out while the probe is still on disk and with the bucket both loads used, so that it
  // names their entry.
  const std::string key = thumbnail_entry_name(probe, thumbnail_bucket(kProbeRequest));
  // An entry can be stored under either ending. A missing or empty file moves on to the next, and
  // running out of endings means that no entry was written.
  for (std::string_view ext : {std::string_view("webp"), std::string_view("jpg")}) {
    const std::string file = fmt::format("{}.{}", key, ext);
    auto bytes = read_whole(folder / file);
    if (!bytes || bytes->empty()) continue;
    // Dropped before the bytes are judged, so both outcomes below leave no probe behind.
    drop_probe();
    if (!loose_magic_ok(ext, *bytes))
      return std::unexpected(
          fmt::format("self-check cache 檔 {} magic bytes 唔啱（{}）——格式 drift", file, ext));
    return PreviewSelfCheckReport{warm_ms, file, hits, misses, bytes->size()};
  }
  drop_probe();
  return std::unexpected(std::string("self-check cache 檔唔存在（write 失敗？）"));
}

}  // namespace zeph_core::preview
