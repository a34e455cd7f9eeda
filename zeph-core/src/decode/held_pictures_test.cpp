/*
 * Checks which pictures HeldPictures drops, how it counts bytes, and that a real analysis decode
 * fills the process-wide store. The dropping and counting tests build small stores of their own
 * from synthetic rasters, so that a budget can be given as a number of pictures. The last test
 * writes encoded photos to a temporary directory, decodes them for analysis and compares what is
 * held with the analysis result and with seen_grey.
 */
#include "decode/held_pictures.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "decode/analysis_cache.h"
#include "decode/seen_grey.h"
#include "testing/cache_fixture.h"
#include "testing/image_fixtures.h"
#include "testing/oriented_photo.h"
#include "testing/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace zeph_core::decode {
namespace {

// The tests depend on the dimensions alone; the fill value is never read back.
HeldPicture raster(std::uint32_t width, std::uint32_t height) {
  auto image = std::make_shared<AnalysisImage>();
  image->width = width;
  image->height = height;
  image->pixels.assign(static_cast<std::size_t>(width) * height, 7);
  return {image, nullptr};
}

// 100 x 100 rasters: 10,128 bytes each.
constexpr std::uint64_t kRaster = 100 * 100 + HeldPictures::kEntryOverhead;

// kept must name every picture that remains, because its length is also compared with the store's
// count and bytes.
struct Holding {
  const char* name;
  std::vector<std::pair<std::string, bool>> held;  // key, dear, in order
  std::uint64_t budget_rasters;
  std::vector<std::string> kept;
  std::vector<std::string> gone;
  std::vector<std::string> longer = {};  // asked to stay longer as soon as they are held
};

TEST(HeldPictures, OverBudgetThePhotosCheapToDecodeLeaveFirstThenTheOldestThenThoseKeptLonger) {
  // In the case with heic, jpg1 and png, the third picture brings the total to 30,384 bytes
  // against a budget of 20,256. The cheap queue is served first, so jpg1 leaves although heic is
  // older.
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
      {"a cheap one kept longer outlives dear ones",
       {{"jpg1", false}, {"png1", true}, {"png2", true}},
       2,
       {"jpg1", "png2"},
       {"png1"},
       {"jpg1"}},
      {"a new cheap one leaves before one kept longer",
       {{"jpg1", false}, {"png1", true}, {"jpg2", false}},
       2,
       {"jpg1", "png1"},
       {"jpg2"},
       {"jpg1"}},
  };
  for (const auto& c : cases) {
    HeldPictures store(c.budget_rasters * kRaster);
    for (const auto& [key, dear] : c.held) {
      // Each hold drops at once, so the order matters: with png1, png2, jpg and png3, the jpg
      // leaves as soon as it is added, and png3 then pushes out png1.
      store.hold(key, raster(100, 100), dear);
      if (std::find(c.longer.begin(), c.longer.end(), key) != c.longer.end())
        store.keep_longer(key);
    }
    for (const auto& key : c.kept) EXPECT_TRUE(store.find(key)) << c.name << ": " << key;
    for (const auto& key : c.gone) EXPECT_FALSE(store.find(key)) << c.name << ": " << key;
    EXPECT_EQ(store.usage().first, c.kept.size()) << c.name;
    EXPECT_EQ(store.usage().second, c.kept.size() * kRaster) << c.name;
  }
}

TEST(HeldPictures, ReplacingAKeyCountsItsBytesOnceAndATooLargeRasterIsNotHeld) {
  HeldPictures store(2 * kRaster);
  store.hold("a", raster(100, 100), false);
  // The first raster's 10,128 bytes are taken off before 1,128 are added.
  store.hold("a", raster(50, 20), false);
  EXPECT_EQ(store.usage(), (std::pair<std::uint64_t, std::uint64_t>{1, 50 * 20 + 128}));
  EXPECT_EQ(store.find("a")->raster->width, 50u);
  // 40,128 bytes exceed the whole budget of 20,256, so hold returns before it changes anything and
  // "a" stays.
  store.hold("huge", raster(200, 200), true);
  EXPECT_FALSE(store.find("huge"));
  EXPECT_TRUE(store.find("a"));
  {
    // Of the pictures kept longer, the oldest leaves first once nothing else is left.
    HeldPictures longer(2 * kRaster);
    for (const char* key : {"x", "y"}) {
      longer.hold(key, raster(100, 100), false);
      longer.keep_longer(key);
    }
    // The larger y makes 10,128 + 15,128 = 25,256 bytes, over 20,256. The cheap queue still lists
    // x and y, but with outdated places, so both items are passed over and x leaves as the oldest
    // of those kept longer.
    longer.hold("y", raster(150, 100), false);
    EXPECT_FALSE(longer.find("x"));
    EXPECT_TRUE(longer.find("y"));
  }
  // A grey picture counts with its raster.
  auto grey = std::make_shared<DecodedImage>();
  grey->width = 10;
  grey->height = 10;
  grey->u8.assign(100, 0);
  store.hold("b", {raster(10, 10).raster, grey}, true);
  // "a" still counts 1,128 bytes; "b" adds 100 for its raster, 100 for its grey picture and 128
  // for the entry, 1,456 in all.
  EXPECT_EQ(store.usage().second, 50 * 20 + 128 + 100 + 100 + 128);
  store.clear();
  EXPECT_EQ(store.usage().first, 0u);
  EXPECT_FALSE(store.find("a"));
}

TEST(HeldPictures, OnlyJpegsCountAsCheapToDecodeAgain) {
  // The upper-case name shows that the extension is compared without regard to case. No files are
  // written for these names.
  for (const char* name : {"a.jpg", "b.JPEG"}) EXPECT_FALSE(dear_to_decode(name)) << name;
  for (const char* name : {"a.heic", "b.png", "c.webp", "d.tif", "e.dng"})
    EXPECT_TRUE(dear_to_decode(name)) << name;
}

class HeldAnalysisPictures : public zeph_testing::CacheDirTest {};

// The check reads these instead of decoding: the raster is the analysis cache's own, and a
// dear photo's grey picture is, pixel for pixel, the one seen_grey decodes.
TEST_F(HeldAnalysisPictures, AWholePictureAnalysisHoldsItsRasterAndADearOneItsGreyPicture) {
  set_analysis_sources_for_testing(library_analysis_sources());
  // The sides differ, so a grey picture held without the quarter turn would show up as swapped
  // width and height.
  const auto seen = zeph_testing::lopsided(1000, 700);
  struct Case {
    const char* name;
    std::string bytes;
    bool grey;
  };
  const std::vector<Case> cases = {
      {"turned.png", zeph_testing::tagged_png(seen, zeph_testing::Orientation::Rotate270), true},
      {"lossy.webp", zeph_testing::encode_webp(seen), true},
      {"turned.jpg", zeph_testing::tagged_jpeg(seen, zeph_testing::Orientation::Rotate90), false},
  };
  zeph_testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write(c.name, c.bytes);
    const auto analysis = decode_for_analysis(path);
    ASSERT_TRUE(analysis && analysis->whole_picture) << c.name;
    const auto held = held_picture(path);
    ASSERT_TRUE(held) << c.name;
    // Compares the shared pointers: the store must hold the very raster the analysis returned, not
    // an equal copy.
    EXPECT_EQ(held->raster, analysis->image) << c.name;
    // An ASSERT, because the lines below dereference grey wherever it is expected.
    ASSERT_EQ(held->grey != nullptr, c.grey) << c.name;
    if (!c.grey) continue;
    const auto decoded = seen_grey(path, kHeldGreySide);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(held->grey->width, decoded->width) << c.name;
    EXPECT_EQ(held->grey->height, decoded->height) << c.name;
    EXPECT_TRUE(held->grey->u8 == decoded->u8) << c.name;
  }
  // Setting the sources again must also empty the process-wide store, so a photo held a moment ago
  // is no longer found.
  set_analysis_sources_for_testing(library_analysis_sources());
  EXPECT_FALSE(held_picture(dir.path() / "turned.png")) << "a fresh start holds nothing";
}

}  // namespace
}  // namespace zeph_core::decode
