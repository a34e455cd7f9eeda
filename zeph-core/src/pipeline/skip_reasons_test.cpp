// A whole scan of files that are no photos to compare, each skipped with the reason that is
// true of it: a bomb's header is named for the size it claims, a text file for what it is, a
// cut-off JPEG for its damage, an empty file for being empty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "search/skip_reason.h"
#include "testing/image_fixtures.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string le16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}
std::uint32_t crc(const std::string& s) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
}

// A real 4 x 4 PNG whose header claims w x h, with `pad` bytes of a private chunk after it.
std::string png_claiming(std::uint32_t w, std::uint32_t h, std::size_t pad = 0) {
  std::string png = zeph_testing::encode_png(zeph_testing::gradient(4, 4));
  png.replace(16, 4, be32(w));
  png.replace(20, 4, be32(h));
  png.replace(29, 4, be32(crc(png.substr(12, 17))));
  if (pad > 0) png.insert(33, png_chunk("zzPd", std::string(pad, '\0')));
  return png;
}

std::string jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(32, 32));
  const auto sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = static_cast<char>(h >> 8);
  jpeg[sof + 6] = static_cast<char>(h & 0xFF);
  jpeg[sof + 7] = static_cast<char>(w >> 8);
  jpeg[sof + 8] = static_cast<char>(w & 0xFF);
  return jpeg;
}

std::string gif_claiming(std::uint16_t w, std::uint16_t h) {
  return "GIF89a" + le16(w) + le16(h) + std::string("\x00\x00\x00", 3) + ",\0\0\0\0" + le16(w) +
         le16(h) + std::string("\x00\x02\x02\x44\x01\x00;", 8);
}

// A one-strip gray TIFF whose directory claims w x h.
std::string tiff_claiming(std::uint32_t w, std::uint32_t h) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                           {273, 4, 8}, {277, 3, 1}, {278, 4, h}, {279, 4, 0}};
  std::string out = std::string("II*\0", 4) + le32(8) + le16(std::size(entries));
  for (const Entry& e : entries) out += le16(e.tag) + le16(e.type) + le32(1) + le32(e.value);
  return out + le32(0);
}

// A WebP of the extended layout whose canvas is w x h, with a lossless picture of that size.
std::string webp_claiming(std::uint32_t w, std::uint32_t h) {
  auto le24 = [](std::uint32_t v) { return le32(v).substr(0, 3); };
  const std::string vp8x = "VP8X" + le32(10) + std::string(4, '\0') + le24(w - 1) + le24(h - 1);
  const std::uint32_t bits = ((w - 1) & 0x3FFF) | (((h - 1) & 0x3FFF) << 14);
  const std::string vp8l = "VP8L" + le32(5) + "\x2f" + le32(bits) + std::string(1, '\0');
  const std::string body = "WEBP" + vp8x + vp8l;
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(ScanSkipReasons, EachFileLeftOutIsNamedForWhatItIs) {
  zeph_testing::TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "xdg-data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "xdg-config").c_str(), 1);
  data_dir::set_data_dir_override(tmp / "data");
  const std::string whole = zeph_testing::encode_jpeg(zeph_testing::photo_like(800, 600));
  const std::string prose(12000, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty.jpg", "", std::string(search::kSkipEmpty)},
      {"notes.png", "just some words\n", std::string(search::kSkipNotPicture)},
      {"long_notes.png", prose, std::string(search::kSkipNotPicture)},
      {"bomb.png", png_claiming(100000, 100000), search::too_large_reason(100000, 100000)},
      {"bomb.tif", tiff_claiming(100000, 100000), search::too_large_reason(100000, 100000)},
      {"bomb.webp", webp_claiming(100000, 100000), search::too_large_reason(100000, 100000)},
      {"bomb.jpg", jpeg_claiming(65535, 65535), search::too_large_reason(65535, 65535)},
      {"bomb.gif", gif_claiming(65535, 65535), search::too_large_reason(65535, 65535)},
      {"zlib_bomb.png", png_claiming(20000, 20000, 12000), search::too_large_reason(20000, 20000)},
      {"cut.jpg", whole.substr(0, whole.size() / 2), std::string(search::kSkipCutShort)},
      {"thumb.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(100, 80)),
       search::too_small_reason(100, 80)},
  };
  ASSERT_GT(whole.size() / 2, 10240u) << "the cut JPEG must pass the size floor";
  std::vector<Case> all = cases;
  if (auto heic = zeph_testing::encode_heic(zeph_testing::gradient(64, 64))) {
    // Every picture extent claims 100,000 x 100,000.
    for (auto at = heic->find("ispe"); at != std::string::npos; at = heic->find("ispe", at + 4))
      heic->replace(at + 8, 8, be32(100000) + be32(100000));
    all.push_back({"bomb.heic", *heic, search::too_large_reason(100000, 100000)});
  }
  for (const Case& c : all) tmp.write(std::string("photos/") + c.name, c.bytes);
  tmp.write("photos/whole.jpg", whole);

  zeph_testing::RecordingReporter reporter;
  auto run = zeph_testing::run_scan(tmp / "photos", config::default_config(), reporter);
  data_dir::set_data_dir_override(std::nullopt);
  ASSERT_TRUE(run.result && *run.result);
  const PipelineOutput& out = **run.result;
  // What the walk left out, then what the pipeline could not use, as the scan job lists them.
  std::map<std::string, std::string> reasons;
  const search::SkipList& walked = run.walk_skips;
  ASSERT_EQ(walked.paths.size(), walked.reasons.size());
  ASSERT_EQ(out.skipped_paths.size(), out.skipped_reasons.size());
  for (std::size_t i = 0; i < walked.paths.size(); ++i)
    reasons[fs::path(walked.paths[i]).filename().native()] = walked.reasons[i];
  for (std::size_t i = 0; i < out.skipped_paths.size(); ++i)
    reasons[fs::path(out.skipped_paths[i]).filename().native()] = out.skipped_reasons[i];
  for (const Case& c : all) EXPECT_EQ(reasons[c.name], c.reason) << c.name;
  EXPECT_FALSE(reasons.contains("whole.jpg"));
  EXPECT_EQ(run.walk_skipped + out.skipped, all.size());
  EXPECT_EQ(run.walk_skipped, 1u) << "the empty file, at the walk";
}

}  // namespace
}  // namespace zeph_core::pipeline
