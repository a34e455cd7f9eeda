/*
 * Checks the helpers against small tables of inputs with known results, and the insert steps also
 * against the full sorts on random data. The random inputs are drawn from narrow ranges so that
 * ties are common, since the order of equal elements is what the grouping code relies on. One test
 * needs a real directory, with file times set by hand; the others work in memory.
 */
#include "compare/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::compare {
namespace {

TEST(GroupingHelpers, MembersBySizeIsStable) {
  std::vector<model::PhotoFile> photos(4);
  const std::uint64_t sizes[] = {5, 9, 5, 9};
  for (int i = 0; i < 4; ++i) photos[i].size = sizes[i];
  std::vector<std::uint64_t> m = {0, 1, 2, 3};
  sort_members_by_size(m, photos);
  // The two photos of size 9 come first as 1, 3 and the two of size 5 follow as 0, 2, each pair in
  // its input order.
  EXPECT_EQ(m, (std::vector<std::uint64_t>{1, 3, 0, 2}));
}

TEST(GroupingHelpers, FloatSamplesSaturate) {
  // Takes each branch once or more: a negative, two values that truncate (0.9 to 0, 1.9 to 1), one
  // above the range and a NaN.
  const std::vector<float> in = {-1.5f, 0.9f, 1.9f, 70000.0f, std::nanf("")};
  EXPECT_EQ(convert_f32_samples_to_u16(in), (std::vector<std::uint16_t>{0, 0, 1, 65535, 0}));
}

TEST(GroupingHelpers, CaptureSecondsAndAlgoIndex) {
  std::vector<model::PhotoFile> photos(3);
  photos[0].captured_at = "1970:01:01 00:00:10";
  photos[1].captured_at = "not a time";
  photos[2].captured_at = "1970-01-01T00:01:00";
  // Both separator styles parse, to 10 and 60 seconds after the epoch. The unparsable middle photo
  // is left out without a placeholder, so positions in the result do not match photo indices.
  EXPECT_EQ(collect_capture_seconds(photos), (std::vector<std::int64_t>{10, 60}));

  model::SimilarityGroup exact, similar;
  exact.algo = "blake3";
  similar.algo = "dhash";
  exact.photos = {photos[0]};
  exact.photos[0].path = "/a";
  similar.photos = exact.photos;
  // Kept in a named vector because the index returns views into the groups. Both groups list "/a",
  // so the later one's "dhash" replaces "blake3".
  const std::vector<model::SimilarityGroup> groups = {exact, similar};
  EXPECT_EQ(index_group_algo_by_path(groups).at("/a"), "dhash");
}

TEST(GroupingHelpers, CaptureTimeTextPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"2024:05:01 10:00:07", {"2024", "05", "01", "10", "00", "07"}},
      {"2024-05-01T10:00:07Z", {"2024", "05", "01", "10", "00", "07Z"}},
      {"2024--05", {"2024", "", "05"}},
      {"-10 ", {"", "10", ""}},
      {"", {""}},
      {"20240501", {"20240501"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_capture_time_text(c.text), c.pieces) << c.text;
}

TEST(GroupingHelpers, CaptureSecondsSortAndNoTimes) {
  std::vector<model::PhotoFile> untimed(2);
  // A date without a time of day does not parse, and the other photo has no capture time at all,
  // so neither adds a value.
  untimed[1].captured_at = "2024:05:01";
  EXPECT_TRUE(collect_capture_seconds(untimed).empty());

  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The negative values show that the comparison is signed: as unsigned numbers, -3 and kMin would
  // sort after 5.
  std::vector<std::int64_t> s = {5, -3, 0, kMin, 5};
  sort_capture_seconds(s);
  EXPECT_EQ(s, (std::vector<std::int64_t>{kMin, -3, 0, 5, 5}));
}

std::vector<model::PhotoFile> photos_of_sizes(const std::vector<std::uint64_t>& sizes) {
  std::vector<model::PhotoFile> photos(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) photos[i].size = sizes[i];
  return photos;
}

TEST(GroupingHelpers, InsertMemberBySizeStopsAtFirstNotSmaller) {
  struct Case {
    std::vector<std::uint64_t> sizes;  // member i has photo i
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {{9, 5, 5, 7}, {0, 3, 1, 2}},
      {{5, 7, 7}, {0, 1, 2}},  // an equal neighbour stops it, the smaller 5 is not reached
      {{1, 2, 3}, {2, 0, 1}},
      {{4}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const auto photos = photos_of_sizes(c.sizes);
    std::vector<std::uint64_t> m(c.sizes.size());
    // Member i refers to photo i, so the wanted lists can be read as positions in the size list.
    // The sizes before the last need not be in order here, which shows where a single step stops.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = i;
    insert_member_by_size(m, photos);
    EXPECT_EQ(m, c.want) << c.sizes.size() << " members";
  }
}

TEST(GroupingHelpers, InsertingOneByOneGivesTheSortedOrders) {
  // A fixed seed makes every run draw the same inputs, and the failure message names it together
  // with the round.
  const unsigned seed = 20240501;
  std::mt19937 rng(seed);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint64_t> sizes(1 + rng() % 12);
    // Up to 12 members share four possible sizes, so most rounds contain ties, and an insert that
    // moved past an equal member would differ from the stable sort.
    for (auto& v : sizes) v = rng() % 4;
    const auto photos = photos_of_sizes(sizes);
    std::vector<std::uint64_t> sorted(sizes.size()), inserted;
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    sort_members_by_size(sorted, photos);
    for (std::uint64_t i = 0; i < sizes.size(); ++i) {
      // The new member goes to the end before the call, and the members ahead of it are already in
      // order from the earlier steps, as the insert step expects.
      inserted.push_back(i);
      insert_member_by_size(inserted, photos);
    }
    ASSERT_EQ(inserted, sorted) << "seed " << seed << " round " << round;

    std::vector<files::PreviewFile> entries(sizes.size()), one_by_one;
    // Three values for each field make ties in time and size frequent, so the later keys of the
    // comparison get used. Braces evaluate from left to right, which keeps the random draws in a
    // fixed order.
    for (auto& e : entries)
      e = {rng() % 3, rng() % 3, std::filesystem::path("/c") / std::to_string(rng() % 3)};
    auto by_sort = entries;
    sort_preview_files_by_age(by_sort);
    for (const auto& e : entries) {
      one_by_one.push_back(e);
      insert_preview_file_by_age(one_by_one);
    }
    ASSERT_EQ(one_by_one, by_sort) << "seed " << seed << " round " << round;
  }
}

TEST(GroupingHelpers, DctCoefficientsSortStableAndNanTolerant) {
  // -0.0 and 0.0 are equal to `<`: their order must survive.
  std::vector<double> v = {1.5, 0.0, -2.0, -0.0, 0.0, -0.0};
  sort_dct_coefficients(v);
  EXPECT_EQ(v, (std::vector<double>{-2.0, 0.0, 0.0, 0.0, 0.0, 1.5}));
  // == cannot tell -0.0 from 0.0, so the signs are checked on their own. The zeros went in as +,
  // -, +, - and must come out at positions 1 to 4 in that order.
  const bool neg[] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::signbit(v[1 + i]), neg[i]) << i;

  // A NaN is equal to everything: no neighbour pair is out of order and nothing is lost.
  const double nan = std::nan("");
  std::vector<double> w = {3.0, nan, 1.0, 2.0, nan, -1.0, 0.5};
  sort_dct_coefficients(w);
  ASSERT_EQ(w.size(), 7u);
  // Any comparison with a NaN is false, so pairs that include one pass by definition. This checks
  // only neighbours that are both numbers.
  for (std::size_t i = 1; i < w.size(); ++i) EXPECT_FALSE(w[i] < w[i - 1]) << i;
  EXPECT_EQ(std::count_if(w.begin(), w.end(), [](double x) { return std::isnan(x); }), 2);
  // Numbers on either side of a NaN need not be in order with each other, so they are sorted here
  // before the comparison. It proves only that no value was lost or changed.
  std::vector<double> finite;
  for (double x : w)
    if (!std::isnan(x)) finite.push_back(x);
  std::sort(finite.begin(), finite.end());
  EXPECT_EQ(finite, (std::vector<double>{-1.0, 0.5, 1.0, 2.0, 3.0}));
}

TEST(GroupingHelpers, PreviewFilesByAge) {
  using files::PreviewFile;
  struct Case {
    std::vector<PreviewFile> in;
    std::vector<std::string> want;  // paths, oldest first
  };
  // The first three cases take the keys one at a time: size decides between equal times, the path
  // decides when both are equal, and an older time wins even with a far larger size.
  const Case cases[] = {
      {{{7, 20, "/c/a.jpg"}, {7, 10, "/c/b.jpg"}}, {"/c/b.jpg", "/c/a.jpg"}},
      {{{7, 10, "/c/b.jpg"}, {7, 10, "/c/a.jpg"}}, {"/c/a.jpg", "/c/b.jpg"}},
      {{{1, 1, "/c/a.jpg"}, {0, 99, "/c/z.jpg"}}, {"/c/z.jpg", "/c/a.jpg"}},
      // By components: "a" comes before "a-b", although "-" sorts before "/" as bytes.
      {{{7, 10, "/c/a-b.jpg"}, {7, 10, "/c/a/b.jpg"}}, {"/c/a/b.jpg", "/c/a-b.jpg"}},
      {{{~0ull, 1, "/c/new.jpg"}, {1ull << 63, 1, "/c/old.jpg"}}, {"/c/old.jpg", "/c/new.jpg"}},
  };
  for (const Case& c : cases) {
    auto files = c.in;
    sort_preview_files_by_age(files);
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.path.string());
    EXPECT_EQ(got, c.want);
  }
}

TEST(GroupingHelpers, ListPreviewCacheFilesTakesEntryFilesOnly) {
  zeph_testing::TempDir dir;
  const auto jpg = dir.write("a.jpg", "12345");
  const auto webp = dir.write("b.webp", "12");
  // These three names must be turned down: an upper-case extension, a .webp name with a further
  // suffix, and another image type.
  dir.write("c.JPG", "1");
  dir.write("d.webp.tmp-1-0", "1");
  dir.write("e.png", "1");
  // The name fits, but the link leads to nothing, so it must not become an entry.
  std::filesystem::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
  // A time before 1970 comes back as 0 and not as a huge unsigned number, as the expected entry
  // for b.webp shows.
  const timespec old[2] = {{-5, 0}, {-5, 0}};  // before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, webp.c_str(), old, 0), 0);
  const timespec t[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, jpg.c_str(), t, 0), 0);

  auto files = list_preview_cache_files(std::filesystem::directory_iterator(dir.path()));
  // A directory is listed in no particular order, so the entries are sorted by path before they
  // are compared.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(files, (std::vector<files::PreviewFile>{{1'700'000'000, 5, jpg}, {0, 2, webp}}));
}

TEST(GroupingHelpers, ManifestDeletedEntries) {
  // An entry that is already there shows that the function appends: an empty list of moved files
  // leaves it alone, and later entries start at index 1.
  std::vector<json::Value> out = {json::Value("kept")};
  build_manifest_deleted_entries({}, "20240102-030405", "delete-1", out);
  EXPECT_EQ(out.size(), 1u);

  // The second path holds a backslash and a quote, which must be escaped in the JSON text, and its
  // size of 0 must still be written.
  const std::vector<MovedFile> moved = {{"/p/a.jpg", 5}, {"/p/\\b\".jpg", 0}};
  build_manifest_deleted_entries(moved, "20240102-030405", "delete-1", out);
  ASSERT_EQ(out.size(), 3u);
  // Written without key sorting: the objects themselves hold their keys in sorted order.
  EXPECT_EQ(json::to_json_text(out[1]),
            R"({"batch_id":"delete-1","moved_ts":"20240102-030405","path":"/p/a.jpg",)"
            R"("size_bytes":5})");
  EXPECT_EQ(json::to_json_text(out[2]),
            R"({"batch_id":"delete-1","moved_ts":"20240102-030405","path":"/p/\\b\".jpg",)"
            R"("size_bytes":0})");
}

}  // namespace
}  // namespace zeph_core::compare
