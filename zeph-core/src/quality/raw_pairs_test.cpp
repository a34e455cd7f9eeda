/*
 * Runs the RAW and JPEG matching on short path lists and compares the complete sorted result. The
 * cases cover letter case, repeated stems, extra dots, missing folders and stems that are not
 * valid text.
 */
#include "quality/raw_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zeph_core::quality {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(std::initializer_list<const char*> paths) {
  std::vector<model::PhotoFile> photos;
  for (const char* p : paths) {
    model::PhotoFile photo;
    photo.path = p;
    photos.push_back(photo);
  }
  Pairs out = pair_raw_jpeg(photos);
  std::sort(out.begin(), out.end());  // the pairs come in no particular order
  return out;
}

TEST(RawJpegPairs, SameFolderAndStem) {
  EXPECT_EQ(pairs_of({"/d/IMG_0001.CR2", "/d/img_0001.jpg"}),
            (Pairs{{"/d/IMG_0001.CR2", "/d/img_0001.jpg"}}));
  EXPECT_EQ(pairs_of({"/D/a.nef", "/d/a.jpg"}), Pairs{});  // folder case is kept
  // Both JPEG files fall into the same slot, and the later one overwrites the earlier.
  EXPECT_EQ(pairs_of({"/d/a.nef", "/d/a.jpg", "/d/a.jpeg"}), (Pairs{{"/d/a.nef", "/d/a.jpeg"}}));
  EXPECT_EQ(pairs_of({"/d/a.nef", "/d/a.dng", "/d/a.jpg"}), (Pairs{{"/d/a.dng", "/d/a.jpg"}}));
  // Only the last dot splits the name, so both stems are a.tar; in the next case a and a.tar
  // differ.
  EXPECT_EQ(pairs_of({"/d/a.tar.nef", "/d/a.tar.jpg"}), (Pairs{{"/d/a.tar.nef", "/d/a.tar.jpg"}}));
  EXPECT_EQ(pairs_of({"/d/a.nef", "/d/a.tar.jpg"}), Pairs{});
  EXPECT_EQ(pairs_of({"/d/.nef", "/d/.jpg"}), Pairs{});  // a leading dot is no extension
  EXPECT_EQ(pairs_of({"/d/a.nef", "/d/a.JPEG"}), (Pairs{{"/d/a.nef", "/d/a.JPEG"}}));
  EXPECT_EQ(pairs_of({"/d/a.nef", "/d/a.png", "/d/a.heic", "/d/a.tif"}), Pairs{});
  EXPECT_EQ(pairs_of({"/d/a.jpg", "/d/b.jpg"}), Pairs{});
  EXPECT_EQ(pairs_of({}), Pairs{});
  // Both have an empty parent folder and so share a key.
  EXPECT_EQ(pairs_of({"a.ARW", "A.jpg"}), (Pairs{{"a.ARW", "A.jpg"}}));  // no folder part
  // Lower-casing has to reach beyond ASCII for this pair.
  EXPECT_EQ(pairs_of({"/d/ÄRGER.raf", "/d/ärger.jpg"}), (Pairs{{"/d/ÄRGER.raf", "/d/ärger.jpg"}}));
  EXPECT_EQ(pairs_of({"/d/\xff.nef", "/d/\xff.jpg"}), Pairs{});  // stem not valid text
}

}  // namespace
}  // namespace zeph_core::quality
