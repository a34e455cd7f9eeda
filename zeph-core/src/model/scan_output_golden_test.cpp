// The page checks scan replies against its own contract. This test writes one scan reply with
// every field filled (and one with the optional ones empty) exactly as the serializer does, and
// compares it with the copy the page's tests read, so the two sides cannot drift apart.
// ZEPH_UPDATE_GOLDEN=1 rewrites the copy.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "model/scan_output.h"

namespace zeph_core::model {
namespace {

const std::string kGoldenPath =
    std::string(ZEPH_SOURCE_DIR) + "/ui/src/testing/fixtures/scan_output.golden.json";

// Sets every field of a photo, so the golden text shows each key with a value, apart from
// composite_score. The two photos made with it differ only in path and size.
PhotoFile full_photo(std::string path, std::uint64_t size) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.modified_secs = 1714557600;
  p.extension = "jpg";
  p.captured_at = "2024-05-01T09:58:41";
  p.gps = GeoPoint{25.0330, 121.5654, 12.5};
  p.blake3 = std::string(64, 'a');
  p.iso = 200;
  p.shutter_secs = 1.0 / 250;
  p.fnumber = 2.8;
  p.width = 4032;
  p.height = 3024;
  // 0.8125 and 0.5 are exact in binary, so their decimal text does not depend on float rounding.
  p.tech_score = 0.8125F;
  p.aesthetic_score = 0.5F;
  p.composite_score = std::numeric_limits<float>::quiet_NaN();  // written as null
  p.recommended = true;
  p.cluster_id = 7;
  return p;
}

ScanOutput golden_output() {
  ScanOutput out;
  // Leaves each optional field unset, so this photo shows the nulls. Its path mixes UTF-8 bytes
  // outside ASCII with quotes that JSON must escape, and its negative modified_secs shows that the
  // sign is kept.
  PhotoFile bare;
  bare.path = "/home/me/Photos/\xe7\x85\xa7\xe7\x89\x87 \"quoted\".png";
  bare.size = 0;
  bare.modified_secs = -1;
  bare.extension = "png";
  out.files = {full_photo("/home/me/Photos/a.jpg", 4'000'000),
               full_photo("/home/me/Photos/a copy.jpg", 3'900'000), bare};

  SimilarityGroup rich;
  // The group holds copies of the photos, so their full records appear under files and again here.
  rich.photos = {out.files[0], out.files[1]};
  rich.reclaimable_bytes = 3'900'000;
  rich.burst = BurstInfo{2, 1, 1};
  rich.auto_marked = true;
  rich.geo_place = "Taipei";
  rich.best_details =
      BestPickDetails{"quality_ai", 0.91, 2.4, 0.97, "sharp and well exposed", 0, 0.0};
  rich.cluster_id = 7;
  rich.algo = "dhash";
  SimilarityGroup plain;
  plain.photos = {bare, bare};
  plain.algo = "blake3";
  out.groups = {rich, plain};

  out.file_count = 3;
  out.group_count = 2;
  out.skipped = 1;
  out.skipped_paths = {"/home/me/Photos/broken.heic"};
  out.skipped_reasons = {"not a photo it could read (damaged, or another format under this name)"};
  out.scan_ms = 1234;
  out.hash_ms = 456;
  out.profiling = {{"scan.walk", 210, 12}, {"group.output", 4, 1}};
  PipelineReport report;
  report.stage_ms = pipeline_stage_ms({412, 35, 120, 88, 1});
  report.exact_groups = 1;
  report.clusters = 1;
  report.scored_photos = 3;
  out.pipeline_report = report;
  out.notice = "1 file could not be read";
  out.session_id = "0123456789abcdef";
  return out;
}

TEST(ScanOutputGolden, PageCopyMatchesTheSerializer) {
  std::string text = "[";
  text += serialize_scan_output(golden_output());
  text += ',';
  // A default result follows the filled one in the same array, with empty lists and null where an
  // optional is unset.
  text += serialize_scan_output(ScanOutput{});
  text += "]\n";
  // Only the exact value 1 rewrites the file; with 0, say, the test just compares.
  if (const char* update = std::getenv("ZEPH_UPDATE_GOLDEN");
      update && std::string(update) == "1") {
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // finished file. Binary mode keeps the newline a single byte on Windows too.
    std::ofstream(kGoldenPath, std::ios::binary) << text;
  }
  std::ifstream in(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << kGoldenPath << " (run with ZEPH_UPDATE_GOLDEN=1)";
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), text)
      << "the page's copy is stale: run this test with ZEPH_UPDATE_GOLDEN=1";
}

}  // namespace
}  // namespace zeph_core::model
