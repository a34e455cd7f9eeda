/*
 * Runs read_photo_metadata on small image files built in a temporary folder and checks the photo,
 * the `fresh` entry, the timings and the index together. Whether a call hit or missed the index
 * shows in three places: `fresh` is empty on a hit, the timings shrink to a single
 * "scan.metadata", and the index's dirty flag stays clear. Tests that depend on a hit or a miss
 * fix the modification time by hand or leave the files untouched between calls, so the outcome
 * does not hang on the clock.
 */
#include "search/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "testing/exif_containers.h"
#include "testing/temp_dir.h"
#include "testing/tiff_writer.h"

ZEPH_TESTING_LSAN_SUPPRESS_X265

namespace zeph_core::search {
namespace {

using zeph_testing::TempDir;
using zeph_testing::TiffIfd;

// Lists the phase names in the order they were recorded, and checks on the way that each timing
// stands for one run of its phase.
std::vector<std::string> names(const std::vector<model::PhaseTiming>& p) {
  std::vector<std::string> out;
  for (const auto& t : p) {
    out.push_back(t.name);
    EXPECT_EQ(t.count, 1u);
  }
  return out;
}

// One set of camera data for the tests to share; only the date and the writer's `big` flag vary.
// The other values are read back below as ISO 800, 1/60 s, f/4, 640 by 480 pixels and 58 m of
// altitude.
std::string camera_exif(const std::string& date, bool big = false) {
  TiffIfd gps, exif, ifd0;
  gps.ascii(0x0001, "S")
      .rationals(0x0002, {{33, 1}, {51, 1}, {0, 1}})
      .ascii(0x0003, "E")
      .rationals(0x0004, {{151, 1}, {12, 1}, {0, 1}})
      .rationals(0x0006, {{58, 1}});
  exif.shorts(0x8827, {800})
      .rationals(0x829A, {{1, 60}})
      .rationals(0x829D, {{4, 1}})
      .ascii(0x9003, date)
      .longs(0xA002, {640})
      .longs(0xA003, {480});
  ifd0.sub(0x8769, exif).sub(0x8825, gps);
  return zeph_testing::TiffWriter(big).build({ifd0});
}

// Sets the access and modification times alike, with no fraction. Writing a file moves its time to
// the present, so this has to come after the write.
void set_mtime(const std::filesystem::path& p, time_t secs) {
  timespec t[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// A file that yields no EXIF fields must still give a photo and an index entry; otherwise each
// later scan would open it again for nothing.
TEST(ReadPhotoMetadata, FileWithoutExifHasItsFileFactsOnlyAndIsIndexed) {
  TempDir dir;
  std::vector<std::pair<const char*, std::string>> files = {
      {"plain.JPG", zeph_testing::jpeg_with_exif("")},
      {"anim.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13)},
      {"looping.jpg", zeph_testing::jpeg_with_exif(std::string(
                          "II*\0\x08\0\0\0\x01\0\x0f\x01\x02\0\x01\0\0\0\0\0\0\0\x08\0\0\0", 26))},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto path = dir.write(name, bytes);
    set_mtime(path, 1600000000);
    delta::SharedMetaIndex index;
    std::vector<model::PhaseTiming> prof;
    auto got = read_photo_metadata(path, &prof, &index);
    ASSERT_TRUE(got);
    model::PhotoFile want;
    want.path = path.string();
    want.size = bytes.size();
    want.modified_secs = 1600000000;
    want.extension = std::string(name).substr(std::string(name).rfind('.') + 1);
    // The names are plain ASCII, so lowering them byte by byte gives the same text as the full
    // Unicode lower-casing under test.
    for (char& c : want.extension) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(got->photo, want);
    ASSERT_TRUE(got->fresh);
    EXPECT_EQ(got->fresh->size, bytes.size());
    EXPECT_FALSE(got->fresh->captured_at || got->fresh->gps || got->fresh->iso);
    // The two "scan.metadata" timings mark a miss: one query before the index lookup and one
    // before the EXIF read.
    EXPECT_EQ(names(prof),
              (std::vector<std::string>{"scan.metadata", "scan.metadata", "scan.exif"}));
    EXPECT_TRUE(index.index.dirty);
    EXPECT_EQ(index.index.entries.at(path.string()), *got->fresh);
  }
}

// The same camera data goes into five kinds of file and must come out the same from each. With
// neither a profiling list nor an index given, this also covers both null arguments.
TEST(ReadPhotoMetadata, ExifFieldsFromEachContainer) {
  TempDir dir;
  std::string tiff = camera_exif("2023:05:01 12:34:56");
  std::vector<std::pair<const char*, std::string>> files = {
      {"a.jpg", zeph_testing::jpeg_with_exif(tiff)},
      {"a.png", zeph_testing::png_with_exif(camera_exif("2023:05:01 12:34:56", true))},
      {"a.webp", zeph_testing::webp_with_exif(tiff)},
      {"a.heic", zeph_testing::heif_with_exif(tiff)},
      {"a.tif", tiff},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto path = dir.write(name, bytes);
    auto got = read_photo_metadata(path, nullptr, nullptr);
    ASSERT_TRUE(got);
    const model::PhotoFile& p = got->photo;
    EXPECT_EQ(p.captured_at, "2023-05-01T12:34:56");
    ASSERT_TRUE(p.gps);
    // 33 degrees 51 minutes south is -(33 + 51/60) = -33.85; the "S" reference supplies the sign,
    // while "E" leaves the longitude of 151.2 positive.
    EXPECT_DOUBLE_EQ(p.gps->lat, -(33 + 51 / 60.0));
    EXPECT_DOUBLE_EQ(p.gps->lon, 151 + 12 / 60.0);
    EXPECT_EQ(p.gps->alt_m, 58.0);
    EXPECT_EQ(p.iso, 800u);
    EXPECT_EQ(p.shutter_secs, 1.0 / 60);
    EXPECT_EQ(p.fnumber, 4.0);
    EXPECT_EQ(p.width, 640u);
    EXPECT_EQ(p.height, 480u);
    // The hash, the scores, the cluster and the recommendation are no part of reading metadata and
    // must stay unset here.
    EXPECT_FALSE(p.blake3 || p.tech_score || p.aesthetic_score || p.composite_score ||
                 p.cluster_id || p.recommended);
  }
}

TEST(ReadPhotoMetadata, UnchangedFileIsBuiltFromTheIndexWithoutReadingIt) {
  TempDir dir;
  auto path =
      dir.write("IMG.JPG", zeph_testing::jpeg_with_exif(camera_exif("2023:05:01 12:34:56")));
  set_mtime(path, 1700000000);
  delta::SharedMetaIndex index;
  auto first = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(first && first->fresh);
  // Cleared by hand, so that the flag shows below whether a later call added to the index.
  index.index.dirty = false;

  // Same size and time, other content: the index answers, so the old date comes back.
  dir.write("IMG.JPG", zeph_testing::jpeg_with_exif(camera_exif("1999:01:01 00:00:00")));
  // Puts back the time that the rewrite changed; together with the equal size this makes the file
  // look unchanged.
  set_mtime(path, 1700000000);
  std::vector<model::PhaseTiming> prof;
  auto again = read_photo_metadata(path, &prof, &index);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->fresh);
  EXPECT_EQ(again->photo, first->photo);
  // A single timing proves that the call returned before the second query and the EXIF read.
  EXPECT_EQ(names(prof), std::vector<std::string>{"scan.metadata"});
  EXPECT_FALSE(index.index.dirty);

  // A new modification time is a miss: the file is read again.
  set_mtime(path, 1700000001);
  auto changed = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(changed && changed->fresh);
  EXPECT_EQ(changed->photo.captured_at, "1999-01-01T00:00:00");
  EXPECT_TRUE(index.index.dirty);

  // Moved: read again under the new name; the old name's entry stays.
  auto moved = dir / "moved.jpg";
  // A rename keeps the size and the modification time, so the path used as the key is what makes
  // this a miss.
  std::filesystem::rename(path, moved);
  auto after_move = read_photo_metadata(moved, nullptr, &index);
  ASSERT_TRUE(after_move && after_move->fresh);
  EXPECT_EQ(index.index.entries.size(), 2u);
  EXPECT_TRUE(index.index.entries.contains(path.string()));
}

// The fraction of the modification second is the file's own, in a fresh and in a reused
// photo alike; the index keys on whole seconds, and neither it nor the record's JSON form
// holds the fraction.
TEST(ReadPhotoMetadata, TheFractionOfTheSecondComesFromTheFileOnly) {
  TempDir dir;
  auto path =
      dir.write("IMG.JPG", zeph_testing::jpeg_with_exif(camera_exif("2023:05:01 12:34:56")));
  const auto set_time = [&](long nanos) {
    timespec t[2] = {{1700000000, nanos}, {1700000000, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  };
  set_time(25'000'000);
  delta::SharedMetaIndex index;
  auto first = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(first && first->fresh);
  EXPECT_EQ(first->photo.modified_secs, 1700000000);
  EXPECT_EQ(first->photo.modified_nanos, 25'000'000u);

  // The time moves from 25 ms to 700 ms within the same second, 1700000000. The index still
  // matches, but the photo must carry the new fraction, which comes from this call's own query.
  set_time(700'000'000);
  auto again = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->fresh);
  EXPECT_EQ(again->photo.modified_nanos, 700'000'000u);
  const std::string text = json::to_json(again->photo);
  EXPECT_EQ(text.find("nanos"), std::string::npos) << text;
  EXPECT_EQ(json::to_json(index.index.entries.at(path.string())).find("nanos"), std::string::npos);
}

TEST(ReadPhotoMetadata, SizeMismatchIsAMissAndNotARegularFileIsNothing) {
  TempDir dir;
  auto path = dir.write("a.jpg", zeph_testing::jpeg_with_exif(""));
  set_mtime(path, 1700000000);
  delta::SharedMetaIndex index;
  // This entry agrees with the file on the second but not on the size. If the time alone decided,
  // its ISO value of 100 would turn up in the photo.
  delta::MetaEntry stale;
  stale.size = 1;
  stale.modified_secs = 1700000000;
  stale.iso = 100;
  index.index.entries[path.string()] = stale;
  auto got = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(got && got->fresh);
  EXPECT_EQ(got->photo.iso, std::nullopt);

  EXPECT_FALSE(read_photo_metadata(dir / "missing.jpg", nullptr, &index));
  EXPECT_FALSE(read_photo_metadata(dir.path(), nullptr, &index));
  // A folder with a photo's extension must be refused as well: the name plays no part in what
  // read_photo_metadata accepts.
  std::filesystem::create_directory(dir / "folder.jpg");
  EXPECT_FALSE(read_photo_metadata(dir / "folder.jpg", nullptr, &index));
  // The file read again uses the stale entry's key and the refused paths add nothing, so one entry
  // remains.
  EXPECT_EQ(index.index.entries.size(), 1u);
}

TEST(ReadPhotoMetadata, BeforeTheEpochAndNonUtf8Names) {
  TempDir dir;
  auto old = dir.write("old.jpg", "x");
  set_mtime(old, -1000);
  // A time 1000 seconds before the epoch is reported as 0, not as -1000.
  EXPECT_EQ(read_photo_metadata(old, nullptr, nullptr)->photo.modified_secs, 0);

  // The byte E9 is not valid UTF-8 by itself. The file is reached through its raw path, while the
  // photo's text shows the replacement character EF BF BD; the extension after the dot is valid
  // and is still found.
  auto latin1 = dir.path() / std::string("caf\xe9.JPG");
  dir.write(std::string("caf\xe9.JPG"), "x");
  auto got = read_photo_metadata(latin1, nullptr, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->photo.path, dir.path().string() + "/caf\xEF\xBF\xBD.JPG");
  EXPECT_EQ(got->photo.extension, "jpg");
}

TEST(ReadPhotoMetadata, NoFixGpsGivesNoPointAndTheIndexStaysReadable) {
  TempDir dir;
  TiffIfd gps, ifd0;
  // Each coordinate is made of 0/0 fractions, which have no finite value, so no point may be
  // formed from them.
  gps.rationals(0x0002, {{0, 0}, {0, 0}, {0, 0}}).rationals(0x0004, {{0, 0}, {0, 0}, {0, 0}});
  ifd0.sub(0x8825, gps);
  auto path = dir.write(
      "nofix.jpg", zeph_testing::jpeg_with_exif(zeph_testing::TiffWriter(false).build({ifd0})));
  delta::SharedMetaIndex index;
  auto got = read_photo_metadata(path, nullptr, &index);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->photo.gps);
  auto file = dir / "cache/meta_index.json";
  // The save and load show that the entry survives its JSON form, which has no way to write a
  // non-finite number.
  delta::save_meta_index_to(index.index, file);
  EXPECT_EQ(delta::load_meta_index_from(file).entries.size(), 1u);
}

TEST(ReadPhotoMetadata, RescanOfAnUnchangedFolderReusesEverythingAndKeepsTheIndexFile) {
  TempDir dir;
  std::vector<std::filesystem::path> paths;
  // Files with an even number carry no EXIF and those with an odd number do, so reuse is tested
  // for both kinds of entry.
  for (int i = 0; i < 5; ++i)
    paths.push_back(
        dir.write("p" + std::to_string(i) + ".jpg",
                  zeph_testing::jpeg_with_exif(i % 2 ? camera_exif("2020:01:01 00:00:00") : "")));
  auto file = dir / "cache/meta_index.json";
  std::vector<model::PhotoFile> first;
  {
    // The inner scope ends the first run with its index, so the second run knows only what was
    // saved to the file.
    delta::SharedMetaIndex index{{}, delta::load_meta_index_from(file)};
    for (const auto& p : paths) first.push_back(read_photo_metadata(p, nullptr, &index)->photo);
    delta::save_meta_index_to(index.index, file);
  }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  delta::SharedMetaIndex index{{}, delta::load_meta_index_from(file)};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto got = read_photo_metadata(paths[i], nullptr, &index);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->fresh);
    EXPECT_EQ(got->photo, first[i]);
  }
  // The second run added nothing, so saving must leave the file alone. The inode below would
  // differ if the file had been replaced, and the modification time if it had been written in
  // place.
  delta::save_meta_index_to(index.index, file);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace zeph_core::search
