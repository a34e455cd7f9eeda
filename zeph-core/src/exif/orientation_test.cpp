/*
 * Builds small EXIF blocks, wraps them in real container formats and checks which orientation
 * comes out. The blocks come from a TIFF writer, pass through a container helper and are read back
 * from memory or from a file in a temporary directory. Most failure cases hold a value that would
 * be valid elsewhere, so that Normal can be told from a lucky result.
 */
#include "exif/orientation.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/exif_containers.h"
#include "testing/temp_dir.h"
#include "testing/tiff_writer.h"

// The x265 leak suppression is declared once for this test program, in exif_test.cpp.

namespace zeph_core::exif {
namespace {

using zeph_testing::TiffIfd;
using zeph_testing::TiffWriter;

std::span<const std::uint8_t> span_of(const std::string& s) {
  // The span does not own the bytes, so the string has to outlive it.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A block whose main directory carries the tag among other fields and a thumbnail directory.
std::string tagged_block(std::uint64_t value, bool big = false) {
  TiffIfd exif;
  exif.ascii(0x9003, "2023:05:01 12:34:56");
  TiffIfd ifd0;
  ifd0.ascii(0x010F, "Maker").shorts(kTagOrientation, {value}).sub(0x8769, exif);
  TiffIfd ifd1;
  // The thumbnail directory says 1, so reading the tag from there would fail each case with
  // another value.
  ifd1.shorts(kTagOrientation, {1}).longs(0x0201, {0});
  return TiffWriter(big).build({ifd0, ifd1});
}

TEST(Orientation, EveryTagValueFromJpegFilesInBothByteOrders) {
  zeph_testing::TempDir dir;
  for (bool big : {false, true}) {
    for (std::uint64_t v = 1; v <= 8; ++v) {
      SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << v);
      const auto jpeg = zeph_testing::jpeg_with_exif(tagged_block(v, big));
      const auto file = dir.write("o" + std::to_string(v) + (big ? "mm" : "ii") + ".jpg", jpeg);
      EXPECT_EQ(read_orientation(file), static_cast<Orientation>(v));
      EXPECT_EQ(read_orientation_bytes(span_of(jpeg)), static_cast<Orientation>(v));
    }
  }
}

TEST(Orientation, PngWebpAndTiffCarryIt) {
  const std::string block = tagged_block(6);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"png eXIf", zeph_testing::png_with_exif(block)},
      {"webp EXIF", zeph_testing::webp_with_exif(block)},
      {"tiff file", block},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    EXPECT_EQ(read_orientation_bytes(span_of(c.bytes)), Orientation::Rotate90) << c.name;
  }
}

TEST(Orientation, HeifFilesKeepTheirOwnTransforms) {
  // The block asks for 6, which would read as Rotate90, so Normal shows that the EXIF tag was left
  // alone.
  const std::string heif = zeph_testing::heif_with_exif(tagged_block(6));
  if (heif.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
  EXPECT_EQ(read_orientation_bytes(span_of(heif)), Orientation::Normal);
}

TEST(Orientation, AsStoredWhenTheTagIsMissingOddOrElsewhere) {
  auto with = [](TiffIfd ifd0, std::vector<TiffIfd> rest = {}) {
    // The main directory has to come first; the directories in rest follow it, as a thumbnail's
    // does.
    rest.insert(rest.begin(), std::move(ifd0));
    return zeph_testing::jpeg_with_exif(TiffWriter(false).build(rest));
  };
  // Both misplaced tags hold a valid 6, so a Normal result means that the place was refused and
  // not the value.
  TiffIfd exif_dir;
  exif_dir.shorts(kTagOrientation, {6});
  TiffIfd thumb_dir;
  thumb_dir.shorts(kTagOrientation, {6});
  struct Case {
    const char* name;
    std::string bytes;
    Orientation want;
  } cases[] = {
      {"no EXIF", zeph_testing::jpeg_with_exif(""), Orientation::Normal},
      {"no tag", with(TiffIfd{}.ascii(0x010F, "Maker")), Orientation::Normal},
      {"zero", with(TiffIfd{}.shorts(kTagOrientation, {0})), Orientation::Normal},
      {"nine", with(TiffIfd{}.shorts(kTagOrientation, {9})), Orientation::Normal},
      {"ASCII", with(TiffIfd{}.ascii(kTagOrientation, "6")), Orientation::Normal},
      {"empty", with(TiffIfd{}.shorts(kTagOrientation, {})), Orientation::Normal},
      {"LONG", with(TiffIfd{}.longs(kTagOrientation, {8})), Orientation::Rotate270},
      {"in the EXIF directory", with(TiffIfd{}.sub(0x8769, exif_dir)), Orientation::Normal},
      {"in the thumbnail's", with(TiffIfd{}.ascii(0x010F, "M"), {thumb_dir}), Orientation::Normal},
      {"not an image", "plain text, no picture", Orientation::Normal},
  };
  for (const auto& c : cases) EXPECT_EQ(read_orientation_bytes(span_of(c.bytes)), c.want) << c.name;
}

TEST(Orientation, UnreadableFilesAreAsStored) {
  zeph_testing::TempDir dir;
  EXPECT_EQ(read_orientation(dir / "missing.jpg"), Orientation::Normal);
  // A directory exists but is not a regular file.
  EXPECT_EQ(read_orientation(dir.path()), Orientation::Normal);
  const auto fifo = dir / "pipe.jpg";
  // Opening a pipe for reading normally blocks until a writer opens it, so a plain open of this
  // path would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_orientation(fifo), Orientation::Normal);  // returns without a writer
}

TEST(Orientation, QuarterTurnsExchangeTheSides) {
  // The cast to int in the message prints v as a number; a uint8_t would be streamed as a
  // character.
  for (std::uint8_t v = 1; v <= 8; ++v)
    EXPECT_EQ(swaps_sides(static_cast<Orientation>(v)), v >= 5) << int(v);
}

}  // namespace
}  // namespace zeph_core::exif
