/*
 * Checks the CSV report from its smallest part upwards: first the quoting of one field, together
 * with the size and HTML helpers from the neighbouring report code, then whole reports compared as
 * exact text, and last the file on disk. The row tests need no real photos, because the builder
 * reads only the fields that the two small helpers fill in.
 */
#include "action/csv_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "action/report.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

PhotoFile photo(std::string path, std::uint64_t size,
                std::optional<model::GeoPoint> gps = std::nullopt) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.gps = gps;
  return p;
}

SimilarityGroup group(std::vector<PhotoFile> photos, std::optional<std::string> place = {}) {
  SimilarityGroup g;
  g.photos = std::move(photos);
  g.geo_place = std::move(place);
  return g;
}

TEST(TextHelpersTest, CsvFieldFormatSizeHtmlEscape) {
  // Only a comma, a quote, LF or CR brings quotes; the last case shows that a backslash and a
  // semicolon do not.
  const std::pair<std::string_view, std::string_view> csv[] = {
      {"", ""},
      {"/p/plain.jpg", "/p/plain.jpg"},
      {"/p/a,b.jpg", "\"/p/a,b.jpg\""},
      {"/p/say \"hi\".jpg", "\"/p/say \"\"hi\"\".jpg\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"back\\slash;semi", "back\\slash;semi"}};
  for (const auto& [in, want] : csv) EXPECT_EQ(csv_field(in), want) << in;

  // Each unit is 1024 of the one before, so 1536 gives 1.5 KB. TB is the last unit, so larger
  // values just grow: 2^64 over 2^40 is 16777216, and the maximum, one byte less, rounds to it.
  const std::pair<std::uint64_t, std::string_view> sizes[] = {{0, "0 B"},
                                                              {1023, "1023 B"},
                                                              {1024, "1.0 KB"},
                                                              {1536, "1.5 KB"},
                                                              {1048576, "1.0 MB"},
                                                              {1073741824, "1.0 GB"},
                                                              {1ull << 40, "1.0 TB"},
                                                              {1ull << 50, "1024.0 TB"},
                                                              {UINT64_MAX, "16777216.0 TB"}};
  for (const auto& [in, want] : sizes) EXPECT_EQ(format_size(in), want) << in;

  const std::pair<std::string_view, std::string_view> html[] = {
      {"plain", "plain"},
      {"a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;"},
      {"照片 · 1", "照片 · 1"}};
  for (const auto& [in, want] : html) EXPECT_EQ(html_escape(in), want) << in;
}

TEST(CsvReportTest, RowsColumnsAndKeptPhoto) {
  std::vector<SimilarityGroup> groups{
      group({photo("/p/a.jpg", 10), photo("/p/b.jpg", 20), photo("/p/c,1.jpg", 30)}),
      group({}),
      group({photo("/p/d.jpg", 1), photo("/p/e.jpg", 2)}),  // fully kept
      group({photo("/p/f.jpg", 5), photo("/p/g.jpg", 6)}),  // no keep set: photo 0
      group({photo("/p/h.jpg", 7), photo("/p/i.jpg", 8)}),  // index beyond the end
  };
  // One keep set for each group above. The empty second group and the fully kept third give no
  // rows, yet the next rows are numbered 4 and 5. Index 9 falls back to the last photo, i.jpg,
  // which is then also listed for deletion because 9 matches no real index.
  const KeepSets keeps{{1}, {}, {0, 1}, {}, {9}};
  EXPECT_EQ(csv_report_rows(groups, keeps, false),
            "group,keep,to_delete,size_bytes\n"
            "1,/p/b.jpg,/p/a.jpg,10\n"
            "1,/p/b.jpg,\"/p/c,1.jpg\",30\n"
            "4,/p/f.jpg,/p/g.jpg,6\n"
            "5,/p/i.jpg,/p/h.jpg,7\n"
            "5,/p/i.jpg,/p/i.jpg,8\n");
  // Keep sets shorter than the group list keep photo 0.
  EXPECT_NE(csv_report_rows(groups, {}, false).find("\n1,/p/a.jpg,/p/b.jpg,20\n"),
            std::string::npos);
}

TEST(CsvReportTest, PlaceAndGpsColumns) {
  std::vector<SimilarityGroup> groups{
      group({photo("/p/a.jpg", 10, model::GeoPoint{25.03301, 121.56542, std::nullopt}),
             photo("/p/b.jpg", 20)},
            "Taipei, Taiwan"),
      group(
          {photo("/p/c.jpg", 1), photo("/p/d.jpg", 2, model::GeoPoint{-1.5, 2.25, std::nullopt})})};
  // In the first group the deleted photo has no position, so its row ends in a comma. In the
  // second the place and the kept photo's position are both missing, which leaves two empty cells
  // before the quoted pair.
  EXPECT_EQ(csv_report_rows(groups, {{0}, {0}}, true),
            "group,keep,to_delete,size_bytes,place,keep_gps,delete_gps\n"
            "1,/p/a.jpg,/p/b.jpg,20,\"Taipei, Taiwan\",\"25.0330,121.5654\",\n"
            "2,/p/c.jpg,/p/d.jpg,2,,,\"-1.5000,2.2500\"\n");
}

TEST(CsvReportTest, ExportWritesBomAndStampedName) {
  zeph_testing::TempDir tmp;
  auto r = export_csv_report({}, {}, tmp.path(), true);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The stamp comes from the clock, so only its shape can be checked: eight digits, a dash, six
  // digits.
  EXPECT_TRUE(
      std::regex_match(*r, std::regex(tmp.path().native() + R"(/zeph-report-\d{8}-\d{6}\.csv)")));
  // With no groups the file is just the mark and the header. The last hex escape ends before
  // "group" only because g is not a hex digit.
  EXPECT_EQ(zeph_testing::read_file(*r),
            "\xEF\xBB\xBFgroup,keep,to_delete,size_bytes,place,keep_gps,delete_gps\n");

  // The export does not create the folder, so a missing one brings back the system's error text
  // behind the path.
  auto bad = export_csv_report({}, {}, tmp / "missing", false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(
      bad.error().starts_with("write failed " + (tmp / "missing").native() + "/zeph-report-"));
  EXPECT_TRUE(bad.error().ends_with(".csv: No such file or directory")) << bad.error();
}

}  // namespace
}  // namespace zeph_core::action
