// The verdicts the picture check hands the grouping: a pair nobody looked at is no confirmed
// copy; the pairs looked at are the ones the grouping asks about, and its groups are the ones
// a look at every pair of a bucket gives.
#include "pipeline/picture_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compare/union.h"
#include "testing/flat_pictures.h"
#include "testing/one_look_pictures.h"
#include "testing/photo_folder.h"
#include "testing/scan_folder_test.h"

namespace zeph_core::pipeline {
namespace {

using compare::PictureVerdict;

TEST(PictureVerdicts, APairNeverLookedAtIsUnsureAndAVerdictHoldsEitherWay) {
  PictureVerdicts verdicts;
  EXPECT_EQ(verdicts.look(1, 2), PictureVerdict::Unsure);
  verdicts.set(2, 1, PictureVerdict::Different);
  verdicts.set(3, 4, PictureVerdict::Same);
  EXPECT_EQ(verdicts.look(1, 2), PictureVerdict::Different);
  EXPECT_EQ(verdicts.look(2, 1), PictureVerdict::Different);
  EXPECT_EQ(verdicts.look(4, 3), PictureVerdict::Same);
  EXPECT_EQ(verdicts.look(1, 3), PictureVerdict::Unsure);
  EXPECT_EQ(verdicts.size(), 2u);
}

// Photos by picture: one picture's photos are Same, others Different, and a few pairs of
// different pictures Unsure (a look that found too little).
struct Truth {
  std::vector<int> picture;
  PictureVerdict operator()(std::uint64_t a, std::uint64_t b) const {
    if (picture[a] == picture[b]) return PictureVerdict::Same;
    return (std::min(a, b) * 31 + std::max(a, b) * 17) % 11 == 0 ? PictureVerdict::Unsure
                                                                 : PictureVerdict::Different;
  }
};

// Knows every pair ahead, as a look at every pair the hashes verify would.
class AllPairs final : public compare::PictureConfirm {
 public:
  explicit AllPairs(const Truth& truth) : truth_(truth) {}
  PictureVerdict look(std::uint64_t a, std::uint64_t b) const noexcept override {
    return truth_(a, b);
  }

 private:
  const Truth& truth_;
};

// Guesses Same for a pair not looked at yet, as PictureCheck does, and counts the looks.
class Guessing final : public compare::PictureConfirm {
 public:
  explicit Guessing(const Truth& truth) : truth_(truth) {}
  PictureVerdict look(std::uint64_t a, std::uint64_t b) const noexcept override {
    const auto key = std::minmax(a, b);
    if (looked_.contains(key)) return truth_(a, b);
    noted_.insert(key);
    ++guesses_;
    return PictureVerdict::Same;
  }
  std::uint64_t guesses() const noexcept override { return guesses_; }
  bool settle() override {
    if (noted_.empty()) return false;
    looked_.insert(noted_.begin(), noted_.end());
    noted_.clear();
    ++rounds;
    return true;
  }
  std::size_t looks() const { return looked_.size(); }
  int rounds = 0;

 private:
  const Truth& truth_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> looked_;
  mutable std::set<std::pair<std::uint64_t, std::uint64_t>> noted_;
  mutable std::uint64_t guesses_ = 0;
};

// A detailed dHash (as many set as clear bits); members differ from it by a few bits.
constexpr std::uint64_t kDetailed = 0x0F0F'0F0F'0F0F'0F0Full;

struct Library {
  std::vector<model::PhotoFile> photos;
  std::vector<compare::HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  Truth truth;
};

// `roots` buckets of members whose dHashes lie within a few bits of one another, each member
// a photo of one of a few pictures; sizes at random, so a keep order by size puts any first.
Library seeded_library(std::uint32_t seed, int roots, int min_members, int max_members) {
  std::mt19937 rng(seed);
  Library lib;
  int pictures = 0;
  for (int r = 0; r < roots; ++r) {
    const int members = std::uniform_int_distribution<int>(min_members, max_members)(rng);
    const int kinds = std::uniform_int_distribution<int>(1, 4)(rng);
    const std::uint64_t root = lib.hashes.size();
    for (int m = 0; m < members; ++m) {
      const std::uint64_t i = lib.photos.size();
      model::PhotoFile p;
      p.path = std::to_string(i);
      p.size = std::uniform_int_distribution<std::uint64_t>(1'000, 9'000'000)(rng);
      lib.photos.push_back(p);
      std::uint64_t dhash = kDetailed;
      const int flips = std::uniform_int_distribution<int>(0, 6)(rng);
      for (int f = 0; f < flips; ++f)
        dhash ^= 1ull << std::uniform_int_distribution<int>(0, 63)(rng);
      lib.hashes.push_back({i, dhash ^ (static_cast<std::uint64_t>(r) << 60)});
      lib.parents.push_back(root);
      lib.truth.picture.push_back(pictures + std::uniform_int_distribution<int>(0, kinds - 1)(rng));
    }
    pictures += kinds;
  }
  return lib;
}

std::vector<std::vector<std::string>> groups_of(Library lib, std::uint8_t mode,
                                                compare::PictureConfirm& pictures) {
  const compare::PhashMap phashes;
  compare::UnionInput in{lib.photos, lib.hashes, &phashes, &lib.parents, mode, 0};
  in.pictures = &pictures;
  std::vector<std::vector<std::string>> out;
  for (const auto& g : compare::groups_from_union(in)) {
    out.emplace_back();
    for (const auto& p : g.photos) out.back().push_back(p.path);
  }
  return out;
}

TEST(PictureCheckRounds, GroupsAreThoseALookAtEveryPairGives) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    const auto lib = seeded_library(seed, 6, 2, 40);
    for (const auto mode : {compare::kPickByIndex, compare::kPickBySize}) {
      AllPairs all(lib.truth);
      Guessing asked(lib.truth);
      const auto expected = groups_of(lib, mode, all);
      EXPECT_EQ(groups_of(lib, mode, asked), expected) << "seed " << seed << ", mode " << +mode;
      EXPECT_GT(asked.rounds, 0) << "seed " << seed;
    }
  }
}

TEST(PictureCheckRounds, ManyCopiesOfOnePictureAreLookedAtAgainstTheKeptOneAlone) {
  const auto lib = seeded_library(9, 1, 60, 60);
  Library one = lib;
  std::fill(one.truth.picture.begin(), one.truth.picture.end(), 0);
  for (auto& h : one.hashes) h.dhash = kDetailed;
  Guessing asked(one.truth);
  const auto groups = groups_of(one, compare::kPickBySize, asked);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 60u);
  EXPECT_EQ(asked.looks(), 59u);
  EXPECT_EQ(asked.rounds, 1);
}

// A whole scan: 60 re-saves of one scene and pictures of one look the hashes see alike.
class PictureCheckScan : public zeph_testing::ScanFolderTest {};

TEST_F(PictureCheckScan, ManyCopiesAreLookedAtInAboutOnePairEachAndLookAlikesStayApart) {
  constexpr std::uint32_t kSeed = 21;
  constexpr int kCopies = 60, kLookAlikes = 12;
  const auto scene = zeph_testing::photo_detail::draw_scene(480, 360, kSeed, 0.0, kSeed);
  std::map<std::string, std::string> picture_of;
  for (int i = 0; i < kCopies; ++i) {
    const auto name = fmt::format("scene_q{:02}.jpg", 40 + i);
    write(name,
          zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(scene, {.quality = 40 + i}), 12'000));
    picture_of[name] = "scene";
  }
  for (int i = 0; i < kLookAlikes; ++i) {
    const auto name = fmt::format("sky_{:02}.png", i);
    write(name, zeph_testing::one_look_file(
                    zeph_testing::one_look_picture(zeph_testing::OneLook::DeepSky, 320, kSeed + i),
                    "original"));
    picture_of[name] = name;
  }
  auto run = scan();
  bool scene_grouped = false;
  for (const auto& g : run.groups()) {
    std::set<std::string> pictures;
    for (const auto& p : g.photos)
      pictures.insert(picture_of.at(std::filesystem::path(p.path).filename().string()));
    EXPECT_EQ(pictures.size(), 1u) << "seed " << kSeed << ": a group holds different pictures";
    scene_grouped |= g.photos.size() == kCopies && pictures.contains("scene");
  }
  EXPECT_TRUE(scene_grouped) << "seed " << kSeed << ": the copies are not one group";
  std::uint64_t looked = 0;
  for (const auto& p : run.profiling)
    if (p.name == "group.pictures") looked += p.count;
  // Each copy against the kept one (and, for the scored keeper, once more), against the
  // 1,770 pairs of the copies alone.
  EXPECT_LE(looked, 2u * (kCopies + kLookAlikes)) << "seed " << kSeed;
  EXPECT_GE(looked, kCopies - 1u) << "seed " << kSeed;
}

}  // namespace
}  // namespace zeph_core::pipeline
