// Whole scans of pictures of one look, each different, whose hashes agree by chance: deep-sky
// photographs, products on white, markers and text pages. No group may hold two of them, while
// their resized, re-saved, converted and cropped copies stay with their original; a rescan
// answers from the cache without decoding a picture again.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "decode/analysis_cache.h"
#include "pipeline/stream.h"
#include "testing/one_look_pictures.h"
#include "testing/photo_folder.h"
#include "testing/scan_folder_test.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using zeph_testing::OneLook;

class ScanPictures : public zeph_testing::ScanFolderTest {};

struct Planned {
  OneLook kind;
  std::uint32_t pictures;
  std::uint32_t copies_every;  // every n-th picture gets one copy of each kind
};

struct File {
  std::string name;
  std::string picture;
  std::string role;
};

// Writes the library (in parallel: each file depends on its seed alone); file name -> picture.
std::vector<File> write_library(const zeph_testing::ScanFolderTest& test,
                                const std::vector<Planned>& plan, std::uint32_t side,
                                std::uint32_t seed, const fs::path& dir) {
  std::vector<File> files;
  std::vector<std::pair<OneLook, std::uint32_t>> pictures;
  for (const auto& p : plan)
    for (std::uint32_t i = 0; i < p.pictures; ++i) {
      const std::string picture = fmt::format("{}_{:03}", one_look_name(p.kind), i);
      pictures.emplace_back(p.kind, i);
      files.push_back({picture + "_original.png", picture, "original"});
      if (i % p.copies_every == 0)
        for (const auto& role : zeph_testing::one_look_copy_roles())
          files.push_back(
              {fmt::format("{}_{}.{}", picture, role, zeph_testing::one_look_extension(role)),
               picture, role});
    }
  (void)test;
  std::map<std::string, std::size_t> index_of;
  for (std::size_t k = 0; k < pictures.size(); ++k)
    index_of[fmt::format("{}_{:03}", one_look_name(pictures[k].first), pictures[k].second)] = k;
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t f) {
    const auto& [kind, i] = pictures[index_of.at(files[f].picture)];
    const auto pic = zeph_testing::one_look_picture(
        kind, side, seed * 7919u + static_cast<std::uint32_t>(kind) * 100'003u + i);
    zeph_testing::photo_detail::write_bytes(dir / files[f].name,
                                            zeph_testing::one_look_file(pic, files[f].role));
  });
  return files;
}

// Writes `scenes` pictures, each under the files `files_of(i)` gives (name ending -> bytes),
// named scene_NNN_<ending>; their role is the ending without its extension.
std::vector<File> write_scenes(
    const fs::path& dir, std::uint32_t scenes,
    const std::function<std::vector<std::pair<std::string, std::string>>(std::uint32_t)>&
        files_of) {
  std::vector<File> files;
  for (std::uint32_t i = 0; i < scenes; ++i) {
    const std::string picture = fmt::format("scene_{:03}", i);
    for (const auto& [role, bytes] : files_of(i)) {
      files.push_back({picture + "_" + role, picture, role.substr(0, role.find('.'))});
      zeph_testing::photo_detail::write_bytes(dir / files.back().name, bytes);
    }
  }
  return files;
}

// Whether the hashes propose a copy of this role beside its original at all: a 90 % crop moves
// a marker's border and a text page's margins, which their hashes read, too far.
bool proposed(const File& f) {
  return f.role != "crop90" || !(f.picture.starts_with(one_look_name(OneLook::Marker)) ||
                                 f.picture.starts_with(one_look_name(OneLook::Text)));
}

// No group holds two pictures, and every copy the hashes propose shares a group with its
// original.
void expect_only_copies_grouped(const std::vector<model::SimilarityGroup>& groups,
                                const std::vector<File>& files, std::uint32_t seed) {
  std::map<std::string, std::string> picture_of;
  for (const auto& f : files) picture_of[f.name] = f.picture;
  std::map<std::string, std::size_t> group_of;
  std::size_t mixed = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::set<std::string> shown, names;
    for (const auto& p : groups[g].photos) {
      const auto name = fs::path(p.path).filename().string();
      names.insert(name);
      shown.insert(picture_of.at(name));
      group_of[name] = g;
    }
    if (shown.size() > 1 && ++mixed <= 5)
      ADD_FAILURE() << "seed " << seed << ": one group holds " << fmt::format("{}", names);
  }
  EXPECT_EQ(mixed, 0u) << "seed " << seed << ": groups holding different pictures";
  for (const auto& f : files) {
    if (f.role == "original" || !proposed(f)) continue;
    const auto original = f.picture + "_original.png";
    EXPECT_TRUE(group_of.contains(f.name) && group_of.contains(original) &&
                group_of.at(f.name) == group_of.at(original))
        << "seed " << seed << ": " << f.name << " is not grouped with " << original;
  }
}

TEST_F(ScanPictures, PicturesOfOneLookGroupOnlyWithTheirCopies) {
  constexpr std::uint32_t kSeed = 3;
  const std::vector<Planned> plan = {{OneLook::DeepSky, 200, 5},
                                     {OneLook::Product, 40, 5},
                                     {OneLook::Marker, 40, 5},
                                     {OneLook::Text, 40, 5}};
  const auto files = write_library(*this, plan, 320, kSeed, photos());
  auto run = scan();
  expect_only_copies_grouped(run.groups(), files, kSeed);

  // A rescan reads every verdict back and decodes no picture for the check.
  auto again = scan();
  expect_only_copies_grouped(again.groups(), files, kSeed);
  const auto checked = std::find_if(again.profiling.begin(), again.profiling.end(),
                                    [](const auto& p) { return p.name == "group.pictures"; });
  ASSERT_NE(checked, again.profiling.end());
  EXPECT_GT(checked->count, 0u);
}

std::uint64_t check_count(const zeph_testing::ScanRun& run, const char* name) {
  std::uint64_t n = 0;
  for (const auto& p : run.profiling)
    if (p.name == name) n += p.count;
  return n;
}

// Re-saved and converted copies of detailed photos are confirmed from the pictures the scan's
// analysis decode already holds: the check decodes none of them again.
TEST_F(ScanPictures, CopiesAlikeAsTheyStandAreConfirmedWithoutASecondDecode) {
  constexpr std::uint32_t kSeed = 5;
  constexpr std::uint32_t kScenes = 12;
  const auto files = write_scenes(photos(), kScenes, [&](std::uint32_t i) {
    const auto scene =
        zeph_testing::photo_detail::draw_scene(640, 480, kSeed * 7919u + i, 0.0, kSeed + i);
    return std::vector<std::pair<std::string, std::string>>{
        {"original.png", zeph_testing::encode_png(scene)},
        {"resave75.jpg",
         zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(scene, {.quality = 75}), 12'000)},
        {"saved92.jpg",
         zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(scene, {.quality = 92}), 12'000)}};
  });
  auto run = scan();
  expect_only_copies_grouped(run.groups(), files, kSeed);
  EXPECT_EQ(run.groups().size(), kScenes);
  // Only the pairs the grouping asks about are looked at: each kept photo against its two
  // copies.
  EXPECT_EQ(check_count(run, "group.pictures"), 2 * kScenes);
  EXPECT_EQ(check_count(run, "group.pictures.aligned"), 2 * kScenes);
  EXPECT_EQ(check_count(run, "group.pictures.from_analysis"), files.size());
  EXPECT_EQ(check_count(run, "group.pictures.decode"), 0u) << "seed " << kSeed;
}

// Photos analysed from their whole picture early in a scan that has since analysed more photos
// than the analysis cache keeps: their copies are still confirmed from the scan's own rasters,
// without a decode.
TEST_F(ScanPictures, CopiesWhoseAnalysisLeftTheCacheAreConfirmedWithoutADecode) {
  constexpr std::uint32_t kSeed = 11;
  constexpr std::uint32_t kScenes = 6;
  constexpr std::uint32_t kFillers = decode::DecodedImageCache::kCapacity + kStreamBatchSize;
  const auto files = write_scenes(photos(), kScenes, [&](std::uint32_t i) {
    const auto scene =
        zeph_testing::photo_detail::draw_scene(640, 480, kSeed * 7919u + i, 0.0, kSeed + i);
    return std::vector<std::pair<std::string, std::string>>{
        {"original.png", zeph_testing::encode_png(scene)},
        {"resave75.jpg",
         zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(scene, {.quality = 75}), 12'000)},
        {"converted.webp", zeph_testing::encode_webp(scene)}};
  });
  // Unrelated photos (noise: no two alike), analysed after the scenes and the rest of their
  // batch (whose order is the pool's), push them out of the analysis cache.
  tbb::parallel_for(std::uint32_t{0}, kFillers, [&](std::uint32_t i) {
    auto filler = zeph_testing::blank(200, 150);
    std::mt19937 rng(kSeed * 104'729u + i);
    for (auto& v : filler.pixels) v = static_cast<std::uint8_t>(rng());
    zeph_testing::photo_detail::write_bytes(
        photos() / fmt::format("filler_{:04}.jpg", i),
        zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(filler, {.quality = 80}), 12'000));
  });
  auto run = scan(zeph_core::config::default_config(), [](std::vector<model::PhotoFile>& all) {
    std::ranges::stable_partition(all, [](const model::PhotoFile& p) {
      return fs::path(p.path).filename().string().starts_with("scene_");
    });
  });
  expect_only_copies_grouped(run.groups(), files, kSeed);
  EXPECT_EQ(run.groups().size(), kScenes);
  // Each kept photo against its two copies.
  EXPECT_EQ(check_count(run, "group.pictures"), 2 * kScenes);
  EXPECT_EQ(check_count(run, "group.pictures.aligned"), 2 * kScenes);
  // From the analysis cache, or from the held pictures where it had let them go (the keep
  // order's inputs, read before the looks, may have brought some back).
  EXPECT_EQ(check_count(run, "group.pictures.from_analysis"), files.size());
  EXPECT_LE(check_count(run, "group.pictures.held"), files.size());
  EXPECT_EQ(check_count(run, "group.pictures.decode"), 0u) << "seed " << kSeed;
}

// Cropped copies need key points, found from a grey picture at 512 pixels: a photo dear to
// decode (a PNG here) gets it from the scan's own analysis decode, never from a second decode.
TEST_F(ScanPictures, DearPhotosLookedAtByTheirKeyPointsAreNotDecodedAgain) {
  constexpr std::uint32_t kSeed = 17;
  constexpr std::uint32_t kScenes = 6;
  const auto files = write_scenes(photos(), kScenes, [&](std::uint32_t i) {
    const auto scene = zeph_testing::one_look_picture(OneLook::DeepSky, 640, kSeed * 7919u + i);
    return std::vector<std::pair<std::string, std::string>>{
        {"original.png", zeph_testing::encode_png(scene)},
        {"crop90.png",
         zeph_testing::encode_png(zeph_testing::photo_detail::centre_crop(scene, 0.9))}};
  });
  auto run = scan();
  expect_only_copies_grouped(run.groups(), files, kSeed);
  EXPECT_EQ(run.groups().size(), kScenes);
  // Pictures of one look pair by their hashes as well: the look tells them apart.
  EXPECT_GE(check_count(run, "group.pictures"), kScenes);
  EXPECT_EQ(check_count(run, "group.pictures.aligned"), 0u);
  // Every photo has its key points found (again in a later round of looks, where one asks
  // about it once more), each time from its held grey picture.
  EXPECT_GE(check_count(run, "group.pictures.cpu.key_points"), files.size());
  EXPECT_EQ(check_count(run, "group.pictures.held_greys"),
            check_count(run, "group.pictures.cpu.key_points"));
  EXPECT_EQ(check_count(run, "group.pictures.decode"), 0u) << "seed " << kSeed;
}

}  // namespace
}  // namespace zeph_core::pipeline
