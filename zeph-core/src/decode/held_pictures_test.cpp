#include "decode/held_pictures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zeph_core::decode {
namespace {

SharedAnalysisImage raster(std::uint32_t width, std::uint32_t height) {
  auto image = std::make_shared<AnalysisImage>();
  image->width = width;
  image->height = height;
  image->pixels.assign(static_cast<std::size_t>(width) * height, 7);
  return image;
}

// 100 x 100 rasters: 10,128 bytes each.
constexpr std::uint64_t kRaster = 100 * 100 + HeldPictures::kEntryOverhead;

struct Holding {
  const char* name;
  std::vector<std::pair<std::string, bool>> held;  // key, dear, in order
  std::uint64_t budget_rasters;
  std::vector<std::string> kept;
  std::vector<std::string> gone;
};

TEST(HeldPictures, OverBudgetThePhotosCheapToDecodeLeaveFirstThenTheOldest) {
  const std::vector<Holding> cases = {
      {"within budget all stay", {{"a", false}, {"b", true}}, 2, {"a", "b"}, {}},
      {"a cheap one leaves before an older dear one",
       {{"heic", true}, {"jpg1", false}, {"png", true}},
       2,
       {"heic", "png"},
       {"jpg1"}},
      {"the oldest cheap one leaves first",
       {{"jpg1", false}, {"jpg2", false}, {"jpg3", false}},
       2,
       {"jpg2", "jpg3"},
       {"jpg1"}},
      {"with only dear ones the oldest leaves",
       {{"png1", true}, {"png2", true}, {"jpg", false}, {"png3", true}},
       2,
       {"png2", "png3"},
       {"png1", "jpg"}},
  };
  for (const auto& c : cases) {
    HeldPictures store(c.budget_rasters * kRaster);
    for (const auto& [key, dear] : c.held) store.hold(key, raster(100, 100), dear);
    for (const auto& key : c.kept) EXPECT_NE(store.find(key), nullptr) << c.name << ": " << key;
    for (const auto& key : c.gone) EXPECT_EQ(store.find(key), nullptr) << c.name << ": " << key;
    EXPECT_EQ(store.usage().first, c.kept.size()) << c.name;
    EXPECT_EQ(store.usage().second, c.kept.size() * kRaster) << c.name;
  }
}

TEST(HeldPictures, ReplacingAKeyCountsItsBytesOnceAndATooLargeRasterIsNotHeld) {
  HeldPictures store(2 * kRaster);
  store.hold("a", raster(100, 100), false);
  store.hold("a", raster(50, 20), false);
  EXPECT_EQ(store.usage(), (std::pair<std::uint64_t, std::uint64_t>{1, 50 * 20 + 128}));
  EXPECT_EQ(store.find("a")->width, 50u);
  store.hold("huge", raster(200, 200), true);
  EXPECT_EQ(store.find("huge"), nullptr);
  EXPECT_NE(store.find("a"), nullptr);
  store.clear();
  EXPECT_EQ(store.usage().first, 0u);
  EXPECT_EQ(store.find("a"), nullptr);
}

TEST(HeldPictures, OnlyJpegsCountAsCheapToDecodeAgain) {
  for (const char* name : {"a.jpg", "b.JPEG"}) EXPECT_FALSE(dear_to_decode(name)) << name;
  for (const char* name : {"a.heic", "b.png", "c.webp", "d.tif", "e.dng"})
    EXPECT_TRUE(dear_to_decode(name)) << name;
}

}  // namespace
}  // namespace zeph_core::decode
