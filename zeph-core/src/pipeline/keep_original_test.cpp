// One whole scan of a folder of pairs: a photo beside one copy people make of it, and pairs of
// a burst's frames. The copy never comes before its original, however "sharp" its edit, its
// watermark or its format reads, whether it lost the camera's metadata, was written seconds
// after it or before the original was tagged; of two frames the sharper is kept, whatever
// their times say. The trial of the strategy recommends the same photo, and both say when it
// is kept as the earliest copy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache/picture_pairs.h"
#include "config/config.h"
#include "config/pick_strategy.h"
#include "data_dir/data_dir.h"
#include "quality/engines.h"
#include "quality/fidelity.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace zeph_testing::photo_detail;
using zeph_testing::encode_jpeg;
using zeph_testing::Picture;
using zeph_testing::with_segment;

constexpr std::uint32_t kWidth = 1440, kHeight = 1080;

// One file of a pair: its bytes, extension and when it was written (seconds and nanoseconds
// past the capture time), and its name when the case needs one.
struct Written {
  std::string bytes;
  std::string ext = "jpg";
  std::int64_t after = 0;
  long nanos = 0;
  std::string name = {};
};

// A pair: the first file (the original, or the frame written first) and the second; which of
// them a scan must keep; whether it is kept as the earliest copy of one photo; whether the
// similarity search may leave the two apart (a crop moves the picture's coarse structure),
// in which case only the trial shows the keep; whether either may be kept (byte copies of one
// time and name).
struct PairCase {
  const char* what;
  std::function<std::pair<Written, Written>(const Picture& scene, std::uint64_t shot)> make;
  bool keep_first;
  bool earliest_copy;
  bool may_stay_apart = false;
  bool either_kept = false;
};

// What an editor writes: the camera's EXIF, pixel dimensions included.
std::string edited(const Picture& pic, std::uint64_t shot, int quality = 92) {
  return with_segment(encode_jpeg(pic, {.quality = quality}),
                      app1_segment(exif_block({.capture_secs = shot}, kWidth, kHeight)));
}

// What a camera writes: its EXIF with the picture's own dimensions.
std::string camera_jpeg(const Picture& pic, std::uint64_t shot, int quality) {
  return with_segment(encode_jpeg(pic, {.quality = quality}),
                      app1_segment(exif_block({.capture_secs = shot}, pic.width, pic.height)));
}

// A frame of a burst: its own EXIF (capture time, sub-seconds), soft unless `sharp`.
std::string frame(const Picture& scene, bool sharp, const ExifFacts& exif) {
  const Picture shot = sharp ? scene : blur(scene, 9);
  return with_segment(encode_jpeg(shot, {.quality = 90}),
                      app1_segment(exif_block(exif, kWidth, kHeight)));
}

// The scene a moment later: the camera panned by `share` of the width.
Picture panned(const Picture& scene, double share) {
  Picture out = scene;
  const auto dx = static_cast<std::uint32_t>(share * scene.width);
  for (std::uint32_t y = 0; y < scene.height; ++y)
    for (std::uint32_t x = 0; x < scene.width; ++x)
      std::copy_n(scene.at(x < dx ? 0 : x - dx, y), 3, out.at(x, y));
  return out;
}

constexpr std::int64_t kDay = 86400;

std::vector<PairCase> pair_cases() {
  const auto copy = [](std::function<std::string(const Picture&, std::uint64_t)> derive,
                       std::string ext = "jpg", std::int64_t written = kDay) {
    return [derive, ext, written](const Picture& scene, std::uint64_t shot) {
      return std::pair{Written{edited(scene, shot), "jpg", 1},
                       Written{derive(scene, shot), ext, written}};
    };
  };
  // Written two seconds after its original, as an import tool that exports at once does.
  const auto export_copy = [copy](std::function<std::string(const Picture&, std::uint64_t)> derive,
                                  std::string ext = "jpg") { return copy(derive, ext, 3); };
  const auto tiff = [](std::uint64_t shot) {
    return exif_block({.capture_secs = shot}, kWidth, kHeight);
  };
  std::vector<PairCase> cases = {
      {"half size", copy([](const Picture& s, std::uint64_t t) {
         return edited(shrink(s, kWidth / 2, kHeight / 2), t);
       }),
       true, false},
      {"80 % crop",
       copy([](const Picture& s, std::uint64_t t) { return edited(centre_crop(s, 0.8), t); }), true,
       false, true},
      {"screenshot at 1280 px with borders",
       copy([](const Picture& s, std::uint64_t) { return zeph_testing::encode_png(screenshot(s)); },
            "png"),
       true, false, true},
      {"watermark",
       copy([](const Picture& s, std::uint64_t t) { return edited(watermarked(s), t); }), true,
       true},
      {"brightness +12",
       copy([](const Picture& s, std::uint64_t t) { return edited(lifted(s, 12), t); }), true,
       true},
      {"grayscale", copy([](const Picture& s, std::uint64_t t) { return edited(grayscale(s), t); }),
       true, true},
      {"EXIF rewritten", copy([](const Picture& s, std::uint64_t t) {
         return with_exif_replaced(
             edited(s, t), app1_segment(exif_block({.capture_secs = t, .artist = "an EXIF editor"},
                                                   kWidth, kHeight)));
       }),
       true, true},
      {"PNG re-encode",
       copy([&](const Picture& s,
                std::uint64_t t) { return zeph_testing::png_picture_with_exif(s, tiff(t)); },
            "png"),
       true, true},
      {"WebP re-encode",
       copy([&](const Picture& s,
                std::uint64_t t) { return zeph_testing::webp_picture_with_exif(s, tiff(t)); },
            "webp"),
       true, true},
      {"exact copy made later",
       [](const Picture& s, std::uint64_t t) {
         const std::string bytes = edited(s, t);
         return std::pair{Written{bytes, "jpg", 1}, Written{bytes, "jpg", kDay}};
       },
       true, true},
      {"full-size re-encode without EXIF",
       copy([](const Picture& s, std::uint64_t) { return encode_jpeg(s, {.quality = 85}); }), true,
       true},
      {"WebP re-encode without EXIF",
       copy([](const Picture& s,
               std::uint64_t) { return zeph_testing::webp_picture_with_exif(s, ""); },
            "webp"),
       true, true},
      {"original tagged after its re-save at quality 75 was made",
       [](const Picture& s, std::uint64_t t) {
         const std::string tagged =
             with_segment(encode_jpeg(s, {.quality = 92}),
                          app1_segment(exif_block({.capture_secs = t, .artist = "a photo manager"},
                                                  kWidth, kHeight)));
         return std::pair{Written{tagged, "jpg", kDay}, Written{edited(s, t, 75), "jpg", 3600}};
       },
       true, false},
      {"exact copies of one time: no age decided",
       [](const Picture& s, std::uint64_t t) {
         const std::string bytes = edited(s, t);
         return std::pair{Written{bytes, "jpg", 1, 400'000'000},
                          Written{bytes, "jpg", 1, 400'000'000}};
       },
       true, false, false, true},
      {"byte copy made 25 ms later",
       [](const Picture& s, std::uint64_t t) {
         const std::string bytes = edited(s, t);
         return std::pair{Written{bytes, "jpg", 1, 100'000'000},
                          Written{bytes, "jpg", 1, 125'000'000}};
       },
       true, true},
      {"byte copy named as a copy, of one time",
       [](const Picture& s, std::uint64_t t) {
         const std::string bytes = edited(s, t);
         return std::pair{Written{bytes, "jpg", 1, 0, "good_a"},
                          Written{bytes, "jpg", 1, 0, "good_a_copy"}};
       },
       true, false},
      {"watermark written 2 s later",
       export_copy([](const Picture& s, std::uint64_t t) { return edited(watermarked(s), t); }),
       true, true},
      {"quality 40 written 2 s later",
       export_copy([](const Picture& s, std::uint64_t t) { return edited(s, t, 40); }), true, true},
      {"PNG written 2 s later",
       export_copy([&](const Picture& s,
                       std::uint64_t t) { return zeph_testing::png_picture_with_exif(s, tiff(t)); },
                   "png"),
       true, true},
      // A burst's frames: the soft one is written first, so keeping the earlier file would be
      // wrong each time.
      {"burst frames of different seconds",
       [](const Picture& s, std::uint64_t t) {
         return std::pair{Written{frame(s, false, {.capture_secs = t}), "jpg", 1},
                          Written{frame(s, true, {.capture_secs = t + 1}), "jpg", 30}};
       },
       false, false},
      {"burst frames of one second with different sub-seconds",
       [](const Picture& s, std::uint64_t t) {
         return std::pair{
             Written{frame(s, false, {.capture_secs = t, .sub_seconds = "120"}), "jpg", 1},
             Written{frame(s, true, {.capture_secs = t, .sub_seconds = "450"}), "jpg", 30}};
       },
       false, false},
      {"burst frames of one second without sub-seconds, written 0.3 s apart",
       [](const Picture& s, std::uint64_t t) {
         return std::pair{Written{frame(s, false, {.capture_secs = t}), "jpg", 1, 900'000'000},
                          Written{frame(s, true, {.capture_secs = t}), "jpg", 2, 200'000'000}};
       },
       false, false},
      // Frames of two moments of one second, no near copies of each other: the strategy
      // decides, when the search groups them at all.
      {"burst frames of one second without sub-seconds, panned, written 0.3 s apart",
       [](const Picture& s, std::uint64_t t) {
         return std::pair{
             Written{frame(s, false, {.capture_secs = t}), "jpg", 1, 900'000'000},
             Written{frame(panned(s, 0.04), true, {.capture_secs = t}), "jpg", 2, 200'000'000}};
       },
       false, false, true},
      // Copies with more pixels or a higher quality than the camera's file, made from it.
      {"full-screen screenshot PNG (1920 x 1080, bars) of a 1280-px photo",
       [](const Picture& s, std::uint64_t t) {
         const Picture photo = shrink(s, 1280, 960);
         return std::pair{
             Written{camera_jpeg(photo, t, 92), "jpg", 1},
             Written{zeph_testing::encode_png(letterboxed(photo, 1920, 1080)), "png", kDay}};
       },
       true, false, true},
      {"2x enlargement without EXIF",
       [](const Picture& s, std::uint64_t t) {
         const std::string original = camera_jpeg(shrink(s, kWidth / 2, kHeight / 2), t, 92);
         return std::pair{
             Written{original, "jpg", 1},
             Written{encode_jpeg(enlarge(decoded_jpeg(original), kWidth, kHeight), {.quality = 92}),
                     "jpg", kDay}};
       },
       true, false},
      {"re-save at quality 98 keeping the EXIF, written a day later",
       [](const Picture& s, std::uint64_t t) {
         const std::string original = camera_jpeg(s, t, 90);
         return std::pair{
             Written{original, "jpg", 1},
             Written{with_segment(encode_jpeg(decoded_jpeg(original), {.quality = 98}),
                                  app1_segment(exif_block({.capture_secs = t}, kWidth, kHeight))),
                     "jpg", kDay}};
       },
       true, true},
      {"turned upright by its pixels at quality 92 from a sideways original at 90",
       [](const Picture& s, std::uint64_t t) {
         const Picture stored = turned_anticlockwise(s);  // shown turned back by orientation 6
         const std::string original = with_segment(
             encode_jpeg(stored, {.quality = 90}),
             app1_segment(exif_block({.capture_secs = t, .orientation = 6}, kHeight, kWidth)));
         const std::string upright = with_segment(
             encode_jpeg(turned_clockwise(decoded_jpeg(original)), {.quality = 92}),
             app1_segment(exif_block({.capture_secs = t, .orientation = 1}, kWidth, kHeight)));
         return std::pair{Written{original, "jpg", 1}, Written{upright, "jpg", kDay}};
       },
       true, true},
  };
  if (zeph_testing::heic_encoder_available()) {
    cases.push_back(
        {"HEIC without EXIF of a same-size JPEG panorama, four minutes later, its colours shifted",
         [](const Picture&, std::uint64_t t) {
           const Picture pano = draw_scene(2048, 512, 4242, 0.0, 4242);
           return std::pair{
               Written{camera_jpeg(pano, t, 92), "jpg", 1},
               Written{zeph_testing::heic_picture_with_exif(lifted(pano, 20), ""), "heic", 241}};
         },
         true, true});
    cases.push_back(
        {"HEIC re-encode",
         copy([&](const Picture& s,
                  std::uint64_t t) { return zeph_testing::heic_picture_with_exif(s, tiff(t)); },
              "heic"),
         true, true});
    cases.push_back({"HEIC re-encode without EXIF",
                     copy([](const Picture& s,
                             std::uint64_t) { return zeph_testing::heic_picture_with_exif(s, ""); },
                          "heic"),
                     true, true});
  }
  return cases;
}

class KeepOriginal : public ::testing::Test {
 protected:
  // The folder is written once for the suite; each pair is a scene of its own.
  static void SetUpTestSuite() {
    folder_ = new zeph_testing::TempDir;
    cases_ = new std::vector<PairCase>(pair_cases());
    for (std::size_t k = 0; k < cases_->size(); ++k) {
      const Picture scene = draw_scene(kWidth, kHeight, 500 + 37 * k, 0.0, 500 + k);
      const std::uint64_t shot = k * 3 * 3600;  // pairs lie hours apart
      auto [first, second] = (*cases_)[k].make(scene, shot);
      std::vector<fs::path> files;
      for (const auto& [w, name] : {std::pair{&first, "y"}, std::pair{&second, "x"}}) {
        const std::string stem = w->name.empty() ? fmt::format("pair{:02}_{}", k, name)
                                                 : fmt::format("{}{:02}", w->name, k);
        const fs::path p = photos_dir() / fmt::format("{}.{}", stem, w->ext);
        write_bytes(p, w->bytes);
        set_modified(p, zeph_testing::photo_detail::capture_unix_secs(shot) + w->after, w->nanos);
        files.push_back(p);
      }
      pairs_.push_back({files[0], files[1]});
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete cases_;
    folder_ = nullptr;
    cases_ = nullptr;
    pairs_.clear();
  }

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "xdg-config").c_str(), 1);
    data_dir::set_data_dir_override(tmp_ / "data");
  }

  static fs::path photos_dir() { return folder_->path() / "photos"; }

  static inline zeph_testing::TempDir* folder_ = nullptr;
  static inline std::vector<PairCase>* cases_ = nullptr;
  static inline std::vector<std::pair<fs::path, fs::path>> pairs_;
  zeph_testing::TempDir tmp_;
};

TEST_F(KeepOriginal, EveryCopyRanksBelowItsOriginalAndTheSharperFrameWins) {
  const auto config = config::default_config();  // the default strategy, sharpness_combined
  zeph_testing::RecordingReporter reporter;
  // Scan order never favours the first file of a pair: every second file comes before it.
  const zeph_testing::PhotoOrder seconds_first = [](std::vector<model::PhotoFile>& photos) {
    std::set<std::string> seconds;
    for (const auto& pair : pairs_) seconds.insert(pair.second.string());
    std::stable_partition(photos.begin(), photos.end(),
                          [&](const auto& p) { return seconds.contains(p.path); });
  };
  const auto run = zeph_testing::run_scan(photos_dir(), config, reporter, seconds_first);
  ASSERT_EQ(run.walk_error, "");
  ASSERT_TRUE(run.result && *run.result);
  const auto groups = run.groups();
  const auto strategy = config::strategy_from_config(config);
  for (std::size_t k = 0; k < cases_->size(); ++k) {
    const PairCase& c = (*cases_)[k];
    const auto& [first, second] = pairs_[k];
    SCOPED_TRACE(c.what);
    const auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
      return std::any_of(group.photos.begin(), group.photos.end(),
                         [&](const auto& p) { return p.path == first.string(); });
    });
    const fs::path& keep = c.keep_first ? first : second;
    const auto kept = [&](const std::string& path) {
      return path == keep.string() || (c.either_kept && path == (c.keep_first ? second : first));
    };
    if (g == groups.end() && c.may_stay_apart) {
      // Not grouped: nothing of the pair is proposed for the trash.
      for (const auto& group : groups)
        for (const auto& p : group.photos) EXPECT_NE(p.path, second.string());
    } else {
      if (g == groups.end()) {
        ADD_FAILURE() << "the first file is in no group";
        continue;
      }
      EXPECT_EQ(g->photos.size(), 2u);
      EXPECT_TRUE(kept(g->photos[0].path)) << g->photos[0].path;
      EXPECT_TRUE(g->photos[0].recommended);
      EXPECT_FALSE(g->photos[1].recommended);
      if (c.earliest_copy) {
        EXPECT_TRUE(g->best_details);
        if (g->best_details) {
          EXPECT_EQ(g->best_details->reason, quality::kEarliestCopyReason);
        }
      } else {
        EXPECT_FALSE(g->best_details);
      }
    }

    // The trial of the same strategy over the pair recommends the same photo, for the same
    // reason.
    std::size_t recommended = 0;
    for (const auto& e : quality::rank_with_strategy({first.string(), second.string()}, strategy)) {
      if (e.recommended) {
        ++recommended;
        EXPECT_TRUE(kept(e.path)) << e.path;
      }
      const bool explained = e.recommended && c.earliest_copy;
      EXPECT_EQ(e.reason,
                explained ? std::optional(std::string(quality::kEarliestCopyReason)) : std::nullopt)
          << e.path;
    }
    EXPECT_EQ(recommended, 1u);
  }
}

// The looks at an enlargement and at a re-save decode or read whole files: a rescan of the
// same files reads their outcomes from the hash cache and keeps the same photos first.
TEST_F(KeepOriginal, ARescanReadsTheLooksFromTheCacheAndKeepsTheSameOriginals) {
  const auto config = config::default_config();
  zeph_testing::RecordingReporter reporter;
  const auto first_members = [&] {
    const auto run = zeph_testing::run_scan(photos_dir(), config, reporter);
    EXPECT_TRUE(run.result && *run.result);
    std::set<std::string> kept;
    for (const auto& g : run.groups()) kept.insert(g.photos.front().path);
    return kept;
  };
  const auto cold = first_members();
  const auto looked = [&](std::string_view what, std::string_view prefix) {
    const auto k = std::find_if(cases_->begin(), cases_->end(),
                                [&](const PairCase& c) { return c.what == what; });
    EXPECT_NE(k, cases_->end()) << what;
    const auto& [original, copy] = pairs_[std::size_t(k - cases_->begin())];
    return cache::cache_get_picture_pair(
        std::string(prefix) +
        cache::picture_pair_key(cache::picture_file_key(copy), cache::picture_file_key(original)));
  };
  EXPECT_TRUE(looked("2x enlargement without EXIF", "enlargement-look-2:"));
  EXPECT_EQ(looked("re-save at quality 98 keeping the EXIF, written a day later", "resave-look-1:"),
            std::optional<std::int64_t>(1));
  EXPECT_EQ(first_members(), cold);
}

}  // namespace
}  // namespace zeph_core::pipeline
