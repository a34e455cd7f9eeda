// The look at pictures on real files: every kind of copy of a picture of one look is the same
// picture as its original, and other pictures of that look, whose hashes may agree, are not.
#include "pipeline/picture_look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/one_look_pictures.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using compare::PictureVerdict;
using zeph_testing::OneLook;

constexpr std::uint32_t kPictures = 8;
constexpr std::uint32_t kSeed = 11;

std::string describe(const compare::PictureMatch& m) {
  return fmt::format("{} inliers, correlation {:.3f} (blocks {:.3f}), overlap {:.2f}", m.inliers,
                     m.correlation, m.block_correlation, m.overlap);
}

class PictureLook : public ::testing::TestWithParam<OneLook> {
 protected:
  compare::PictureFeatures features_of(const std::string& name, const std::string& bytes) {
    dir_.write(name, bytes);
    auto f = file_picture_features(dir_.path() / name);
    EXPECT_TRUE(f) << name << ": " << (f ? "" : f.error());
    return f ? std::move(*f) : compare::PictureFeatures{};
  }
  zeph_testing::Picture picture(std::uint32_t i) const {
    return zeph_testing::one_look_picture(GetParam(), 384, kSeed * 7919u + i);
  }
  zeph_testing::TempDir dir_;
};

TEST_P(PictureLook, CopiesAreTheSamePictureAndOthersOfTheLookAreNot) {
  const std::string kind = one_look_name(GetParam());
  std::vector<compare::PictureFeatures> originals;
  for (std::uint32_t i = 0; i < kPictures; ++i) {
    const auto pic = picture(i);
    originals.push_back(features_of(fmt::format("{}_{}.png", kind, i),
                                    zeph_testing::one_look_file(pic, "original")));
    for (const auto& role : zeph_testing::one_look_copy_roles()) {
      const auto copy = features_of(
          fmt::format("{}_{}_{}.{}", kind, i, role, zeph_testing::one_look_extension(role)),
          zeph_testing::one_look_file(pic, role));
      const auto m = compare::match_pictures(originals.back(), copy);
      EXPECT_EQ(compare::picture_verdict(m), PictureVerdict::Same)
          << kind << " " << i << " and its " << role << " copy (seed " << kSeed
          << "): " << describe(m);
    }
  }
  for (std::uint32_t i = 0; i < kPictures; ++i)
    for (std::uint32_t j = i + 1; j < kPictures; ++j) {
      const auto m = compare::match_pictures(originals[i], originals[j]);
      EXPECT_NE(compare::look_at_pictures(originals[i], originals[j]), PictureVerdict::Same)
          << kind << " " << i << " and " << j << " (seed " << kSeed << "): " << describe(m);
    }
}

// The test of pictures laid on each other as they stand, which spares copies the key points:
// re-saved and converted copies pass it, and no other picture of the look does, original or
// copy. (These pictures are small: a copy resized below 512 pixels comes back blurred and may
// be left to the key points, as a crop is.)
TEST_P(PictureLook, AlignedCopiesPassAsTheyStandAndNoOtherPictureOfTheLookDoes) {
  const std::string kind = one_look_name(GetParam());
  std::vector<std::vector<compare::PictureFeatures>> files;  // per picture: original, copies
  for (std::uint32_t i = 0; i < kPictures; ++i) {
    const auto pic = picture(i);
    auto& mine = files.emplace_back();
    mine.push_back(features_of(fmt::format("{}_{}.png", kind, i),
                               zeph_testing::one_look_file(pic, "original")));
    for (const auto& role : zeph_testing::one_look_copy_roles()) {
      mine.push_back(features_of(
          fmt::format("{}_{}_{}.{}", kind, i, role, zeph_testing::one_look_extension(role)),
          zeph_testing::one_look_file(pic, role)));
      if (role == "crop90" || role == "resize75") continue;
      const auto m = compare::aligned_match(mine.front(), mine.back());
      EXPECT_TRUE(compare::aligned_copy(mine.front(), mine.back()))
          << kind << " " << i << " and its " << role << " copy (seed " << kSeed
          << "): " << describe(m);
    }
  }
  for (std::uint32_t i = 0; i < kPictures; ++i)
    for (std::uint32_t j = 0; j < kPictures; ++j) {
      if (i == j) continue;
      for (std::size_t c = 0; c < files[j].size(); ++c) {
        const auto m = compare::aligned_match(files[i].front(), files[j][c]);
        EXPECT_FALSE(compare::aligned_copy(files[i].front(), files[j][c]))
            << kind << " " << i << " and file " << c << " of " << j << " (seed " << kSeed
            << "): " << describe(m);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureLook,
                         ::testing::Values(OneLook::DeepSky, OneLook::Product, OneLook::Marker,
                                           OneLook::Text),
                         [](const auto& info) { return std::string(one_look_name(info.param)); });

// A picture with too few key points to find a transform (a smooth gradient) leaves the
// verdict to the signatures; an unreadable file is an error, not a verdict.
TEST(PictureLookFlat, FewKeyPointsAreUnsureAndUnreadableFilesFail) {
  zeph_testing::TempDir dir;
  dir.write("gradient.png", zeph_testing::encode_png(zeph_testing::gradient(320, 240)));
  dir.write("broken.jpg", "not a picture");
  const auto flat = file_picture_features(dir.path() / "gradient.png");
  ASSERT_TRUE(flat);
  EXPECT_EQ(compare::look_at_pictures(*flat, *flat), PictureVerdict::Unsure);
  EXPECT_FALSE(file_picture_features(dir.path() / "broken.jpg"));
}

}  // namespace
}  // namespace zeph_core::pipeline
