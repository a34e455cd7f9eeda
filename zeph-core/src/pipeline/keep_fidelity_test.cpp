// Whole scans of a folder holding a photo with its everyday copies and a burst, once per keep
// strategy: no copy ever comes before its original, while the strategies still decide between
// the frames of a burst.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/pick_strategy.h"
#include "data_dir/data_dir.h"
#include "quality/engines.h"
#include "quality/fidelity.h"
#include "quality/scoring.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using zeph_testing::photo_detail::blur;
using zeph_testing::photo_detail::draw_scene;
using zeph_testing::photo_detail::mix;
using zeph_testing::photo_detail::photo_jpeg;

constexpr std::uint32_t kWidth = 1600, kHeight = 1200;

// Fresh sensor grain, as every shot of a burst has it whatever its blur: the files stay
// within 2x of each other in size.
zeph_testing::Picture grained(zeph_testing::Picture pic, std::uint32_t seed) {
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      const int g = static_cast<int>(mix(seed * 0x9e3779b9U ^ (y * 0x85ebca6bU) ^ x) & 15) - 8;
      for (int c = 0; c < 3; ++c) {
        std::uint8_t& v = pic.at(x, y)[c];
        v = static_cast<std::uint8_t>(std::clamp(v + g, 0, 255));
      }
    }
  return pic;
}

class KeepFidelity : public ::testing::Test {
 protected:
  // The folder is written once for the suite (encoding it takes most of the time); every test
  // scans it with a data directory of its own.
  static void SetUpTestSuite() {
    folder_ = new zeph_testing::TempDir;
    zeph_testing::PhotoFolderSpec spec{.distinct = 0,
                                       .exact_sets = 0,
                                       .copy_sets = 0,
                                       .bursts = 0,
                                       .edit_sets = 1,
                                       .min_pixels = kWidth * kHeight,
                                       .max_pixels = kWidth * kHeight};
    for (const auto& set : zeph_testing::write_photo_folder(photos_dir(), spec)) {
      if (set.kind != zeph_testing::PhotoSetKind::Edits) continue;
      for (std::size_t i = 0; i < set.files.size(); ++i) edits_[set.roles[i]] = set.files[i];
    }
    // Four shots of one scene two seconds apart; only the third is sharp.
    for (std::uint32_t k = 0; k < 4; ++k) {
      auto shot = draw_scene(kWidth, kHeight, 77, 0.004 * k, 77 + k);
      if (k != 2) shot = grained(blur(shot, 10 + k), 900 + k);
      burst_.push_back(photos_dir() / fmt::format("burst/shot{}.jpg", k));
      zeph_testing::photo_detail::write_bytes(burst_.back(), photo_jpeg(shot, 90, 86400 + 2 * k));
      // The soft frames are written first: keeping the earliest file would be wrong.
      zeph_testing::photo_detail::set_modified(
          burst_.back(), zeph_testing::photo_detail::capture_unix_secs(86400) + (k == 2 ? 60 : k));
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "xdg-config").c_str(), 1);
    data_dir::set_data_dir_override(tmp_ / "data");
  }

  static fs::path photos_dir() { return folder_->path() / "photos"; }

  std::vector<model::SimilarityGroup> scan(config::PickStrategy strategy) {
    auto config = config::default_config();
    config.pick_strategy = std::string(config::strategy_id(strategy));
    zeph_testing::RecordingReporter reporter;
    auto run = zeph_testing::run_scan(photos_dir(), config, reporter);
    EXPECT_EQ(run.walk_error, "");
    EXPECT_TRUE(run.result && *run.result);
    photos_ = run.photos;
    return run.groups();
  }

  const model::PhotoFile& record(const fs::path& p) const {
    return *std::find_if(photos_.begin(), photos_.end(),
                         [&](const auto& r) { return r.path == p.string(); });
  }

  static inline zeph_testing::TempDir* folder_ = nullptr;
  static inline std::map<std::string, fs::path> edits_;
  static inline std::vector<fs::path> burst_;
  zeph_testing::TempDir tmp_;
  std::vector<model::PhotoFile> photos_;
};

struct ScanComposites : quality::CompositeScoreSource {
  std::map<std::string, double> scores;
  std::optional<double> composite_score(const std::string& path) override {
    auto it = scores.find(path);
    return it == scores.end() ? std::nullopt : std::optional(it->second);
  }
};

// Positions of the paths in the similar group holding `anchor`; empty when no group holds it.
std::map<std::string, std::size_t> positions_in_group_of(
    const std::vector<model::SimilarityGroup>& groups, const fs::path& anchor) {
  for (const auto& g : groups) {
    if (g.algo == "blake3") continue;
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < g.photos.size(); ++i) at[g.photos[i].path] = i;
    if (at.contains(anchor.string())) return at;
  }
  return {};
}

TEST_F(KeepFidelity, OriginalsAndTheSharpShotComeFirstWithEveryStrategy) {
  const fs::path& original = edits_.at("original");
  for (const config::PickStrategy s : config::kAllPickStrategies) {
    SCOPED_TRACE(config::strategy_variant_name(s));
    const auto groups = scan(s);
    const auto at = positions_in_group_of(groups, original);
    // Every copy, however its edit, watermark or format reads to the strategy.
    for (const std::string& copy : zeph_testing::edit_roles()) {
      if (copy == "original") continue;
      if (copy == "heic" && !edits_.contains(copy)) continue;  // no HEVC encoder here
      const std::string path = edits_.at(copy).string();
      // A crop and a letterboxed screenshot move the coarse structure the similarity search
      // compares; apart from the original, they are not proposed for the trash at all.
      if (!at.contains(path) && (copy == "crop80" || copy == "screenshot" || copy == "fullscreen"))
        continue;
      EXPECT_TRUE(at.contains(path)) << copy << " is not grouped with its original";
      if (at.contains(path)) {
        EXPECT_LT(at.at(original.string()), at.at(path)) << copy;
      }
    }
    // The backup copy made later is a member of the original's group, not a group of its own.
    EXPECT_TRUE(std::none_of(groups.begin(), groups.end(),
                             [](const auto& g) { return g.algo == "blake3"; }));
    const auto shots = positions_in_group_of(groups, burst_[2]);
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(shots.at(burst_[2].string()), 0u);

    // The trials recommend the original too.
    std::vector<std::string> paths;
    for (const char* copy : {"half", "resave50", "resave75", "original"})
      paths.push_back(edits_.at(copy).string());
    std::vector<quality::EngineScore> trial;
    if (s == config::PickStrategy::QualityAI) {
      // The QualityAI trial ranks by the composite scores this scan gave the group's members.
      ScanComposites composites;
      for (const auto& g : groups)
        for (const auto& p : g.photos)
          if (p.composite_score) composites.scores[p.path] = *p.composite_score;
      trial = quality::flag_best_photos(composites, paths);
    } else {
      trial = quality::rank_with_strategy(paths, s);
    }
    for (const auto& e : trial) EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
  }
}

TEST_F(KeepFidelity, PictureSizesComeFromTheHeaderNotFromCopiedExif) {
  scan(config::PickStrategy::SharpnessCombined);
  const auto& half = record(edits_.at("half"));
  EXPECT_EQ(half.width, kWidth);  // the EXIF PixelXDimension it carried over
  EXPECT_EQ(quality::cached_pixel_size(half.path),
            (cache::PixelSize{kWidth / 2, kHeight / 2, "jpeg"}));
  EXPECT_EQ(quality::cached_pixel_size(edits_.at("png")),
            (cache::PixelSize{kWidth, kHeight, "png"}));
  EXPECT_EQ(quality::cached_pixel_size(edits_.at("crop90")),
            (cache::PixelSize{kWidth * 9 / 10, kHeight * 9 / 10, "jpeg"}));
}

}  // namespace
}  // namespace zeph_core::pipeline
