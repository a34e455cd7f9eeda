/*
 * Writes small lists to a temporary folder, loads them and compares the records or the exact error
 * text. One table holds lists that load, one holds lists with a line that must be refused, and one
 * holds failures of the file as a whole. Each row carries a label that is printed when it fails.
 */
#include "geo/cities_tsv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::geo {
namespace {

using zeph_testing::TempDir;

// Each row gives a file's text and the records expected from it, in file order. The population row
// covers the limit: 18446744073709551615 is the largest 64-bit value and is kept, while one more
// overflows and counts as 0, as do a lone "+", "++5" and "1.5".
TEST(LoadCitiesTsv, ReadsEveryLineByTheListRules) {
  const struct {
    const char* what;
    const char* text;
    // In record order, with the region second; in the text it is the fourth column.
    std::vector<CityRecord> cities;
  } cases[] = {
      {"plain lines",
       "Paris\t48.85341\t2.3488\tFR\t2138551\nLyon\t45.74846\t4.84671\tFR\t472317\n",
       {{"Paris", "FR", 48.85341, 2.3488, 2138551}, {"Lyon", "FR", 45.74846, 4.84671, 472317}}},
      {"CRLF, no final line feed",
       "A\t1\t2\tX\t3\r\nB\t-4.5\t-179.25\tY\t6",
       {{"A", "X", 1, 2, 3}, {"B", "Y", -4.5, -179.25, 6}}},
      {"blank and white-space lines are skipped",
       "\n\nA\t1\t2\tX\t3\n \t \r\n\nB\t4\t5\tY\t6\n",
       {{"A", "X", 1, 2, 3}, {"B", "Y", 4, 5, 6}}},
      {"each field trimmed, inner spaces kept",
       "  New York \t 40.7 \t -74.0 \t US \t 8175133 \t",
       {{"New York", "US", 40.7, -74.0, 8175133}}},
      {"fields past the fifth are ignored", "A\t1\t2\tX\t3\textra\tmore", {{"A", "X", 1, 2, 3}}},
      {"empty population before a sixth field", "A\t1\t2\tX\t\textra", {{"A", "X", 1, 2, 0}}},
      {"empty free text", "A\t1\t2\t\t7", {{"A", "", 1, 2, 7}}},
      {"signed and exponent coordinates",
       "A\t+25.03\t-0.5e1\tX\t1\nB\t.5\t5.\tX\t1",
       {{"A", "X", 25.03, -5, 1}, {"B", "X", 0.5, 5, 1}}},
      {"population forms",
       "A\t0\t0\tX\t+5000\nB\t0\t0\tX\t-5\nC\t0\t0\tX\t12abc\nD\t0\t0\tX\t+\n"
       "E\t0\t0\tX\t18446744073709551615\nF\t0\t0\tX\t18446744073709551616\n"
       "G\t0\t0\tX\t++5\nH\t0\t0\tX\t1.5",
       {{"A", "X", 0, 0, 5000},
        {"B", "X", 0, 0, 0},
        {"C", "X", 0, 0, 0},
        {"D", "X", 0, 0, 0},
        {"E", "X", 0, 0, 18446744073709551615u},
        {"F", "X", 0, 0, 0},
        {"G", "X", 0, 0, 0},
        {"H", "X", 0, 0, 0}}},
      {"names in any script",
       "臺北\t25.04776\t121.53185\tTW\t7871900\nZürich\t47.36667\t8.55\tCH\t341730",
       {{"臺北", "TW", 25.04776, 121.53185, 7871900}, {"Zürich", "CH", 47.36667, 8.55, 341730}}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row lets every list use the same file name.
    TempDir dir;
    const auto index = load_cities_tsv(dir.write("cities.tsv", c.text));
    // ASSERT leaves the test here, because the lines below read through `index` and need it to
    // hold a value.
    ASSERT_TRUE(index) << c.what << ": " << index.error();
    // Compares coordinates exactly, not within a tolerance, so parsing must give the same double
    // as the literal.
    EXPECT_EQ(index->cities(), c.cities) << c.what;
    EXPECT_EQ(index->size(), c.cities.size()) << c.what;
  }
}

TEST(LoadCitiesTsv, TheFirstBadLineEndsTheLoadWithItsLineNumber) {
  const struct {
    const char* what;
    const char* text;
    const char* error;
  } cases[] = {
      {"four fields on line 3", "A\t1\t2\tX\t3\nB\t1\t2\tX\t3\nC\t1\t2\tX\nD\t1\t2\tX\t3\n",
       "geo TSV 第 3 行欄位唔夠: C\t1\t2\tX"},
      // The trimming takes the empty last column with it.
      {"empty population as the last column", "A\t1\t2\tX\t\n",
       "geo TSV 第 1 行欄位唔夠: A\t1\t2\tX"},
      {"the message shows the trimmed line", "  A\t1\t2 \r\n", "geo TSV 第 1 行欄位唔夠: A\t1\t2"},
      {"blank lines still count", "\n\nA\t1\t2\tX\t3\n   \nB\tnorth\t2\tX\t3\n",
       "geo TSV 第 5 行緯度唔係數字: north"},
      {"the bad field as written, before trimming", "A\t 4x \t2\tX\t3",
       "geo TSV 第 1 行緯度唔係數字:  4x "},
      {"empty latitude", "A\t\t2\tX\t3", "geo TSV 第 1 行緯度唔係數字: "},
      {"two signs", "A\t+-5\t2\tX\t3", "geo TSV 第 1 行緯度唔係數字: +-5"},
      {"bad longitude", "A\t1\t2,5\tX\t3", "geo TSV 第 1 行經度唔係數字: 2,5"},
      {"hexadecimal", "A\t1\t0x10\tX\t3", "geo TSV 第 1 行經度唔係數字: 0x10"},
      // Non-finite coordinates would make every distance to the place NaN.
      {"NaN latitude", "A\tNaN\t2\tX\t3", "geo TSV 第 1 行緯度唔係數字: NaN"},
      {"infinite longitude", "A\t1\tinf\tX\t3", "geo TSV 第 1 行經度唔係數字: inf"},
      {"overflowing latitude", "A\t1e400\t2\tX\t3", "geo TSV 第 1 行緯度唔係數字: 1e400"},
      {"latitude checked before longitude", "A\tx\ty\tX\t3", "geo TSV 第 1 行緯度唔係數字: x"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto index = load_cities_tsv(dir.write("cities.tsv", c.text));
    ASSERT_FALSE(index) << c.what;
    EXPECT_EQ(index.error(), c.error) << c.what;
  }
}

// These messages carry the path, so the expected text is put together at run time from the
// temporary folder.
TEST(LoadCitiesTsv, FileLevelErrorsNameThePath) {
  TempDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  dir.write("empty.tsv", "");
  // Three lines that are all empty after trimming, so the loop runs to its end without a record.
  dir.write("blank.tsv", "\n \r\n\t\n");
  // The byte 0xFC is "ü" in Latin-1 but never occurs in valid UTF-8; the line would otherwise
  // parse.
  dir.write("latin1.tsv", "Z\xfcrich\t47.4\t8.5\tCH\t341730\n");
  // Reading a folder fails with EISDIR, which is 21 on Linux.
  std::filesystem::create_directory(dir / "folder.tsv");

  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"empty.tsv", "geo data " + path("empty.tsv") + " contains no cities"},
      {"blank.tsv", "geo data " + path("blank.tsv") + " contains no cities"},
      {"missing.tsv", "failed to read geo data " + path("missing.tsv") +
                          ": No such file or directory (os error 2)"},
      {"folder.tsv",
       "failed to read geo data " + path("folder.tsv") + ": Is a directory (os error 21)"},
      {"latin1.tsv",
       "failed to read geo data " + path("latin1.tsv") + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto index = load_cities_tsv(dir / c.name);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error(), c.error);
  }
}

}  // namespace
}  // namespace zeph_core::geo
