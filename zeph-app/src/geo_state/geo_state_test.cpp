/*
 * Runs load_geo_index over a table of good, missing and broken data folders, comparing the single
 * log line and whether an index is held.
 */
#include "geo_state/geo_state.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_app::geo_state {
namespace {

using zeph_core::log::Level;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

constexpr const char* kMissing =
    "geo: data missing (run scripts/fetch_geonames to enable location features)";

TEST(LoadGeoIndex, LogsOneLineAndHoldsTheIndexOnlyWhenTheListLoads) {
  TempDir dir;
  dir.write("good/cities.tsv",
            "Paris\t48.85341\t2.3488\tFR\t2138551\nLyon\t45.75\t4.85\tFR\t472317\n");
  // The third line has four fields where the other two have five; one short line is enough to
  // reject the whole list.
  dir.write("bad/cities.tsv", "A\t1\t2\tX\t3\nB\t1\t2\tX\t3\nC\t1\t2\tX\n");
  std::filesystem::create_directories(dir / "empty");
  // A directory in place of the file passes the existence check and fails only when read, which
  // reaches the loader's error path without changing permissions.
  std::filesystem::create_directories(dir / "folder/cities.tsv");

  // Each row gives the exact line expected, so rewording a log message or a loader error means
  // changing it here too.
  const struct {
    const char* what;
    std::optional<std::filesystem::path> folder;
    Level level;
    std::string line;
    std::size_t cities;  // 0: no index
  } cases[] = {
      {"no folder", std::nullopt, Level::Info, kMissing, 0},
      {"no list in the folder", dir / "empty", Level::Info, kMissing, 0},
      {"a folder that does not exist", dir / "nowhere", Level::Info, kMissing, 0},
      // The line's tabs come from the file: the log writes them escaped, on one line.
      {"a list with a short line 3", dir / "bad", Level::Warn,
       "geo: index load failed (degraded: no location labels): geo TSV 第 3 行欄位唔夠: "
       "C\\t1\\t2\\tX",
       0},
      {"a list that cannot be read", dir / "folder", Level::Warn,
       "geo: index load failed (degraded: no location labels): failed to read geo data " +
           (dir / "folder/cities.tsv").string() + ": Is a directory (os error 21)",
       0},
      {"a good list", dir / "good", Level::Info, "geo: index loaded (2 cities)", 2},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one below covers this load alone.
    LogCapture log;
    const GeoState state = load_geo_index(c.folder);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].level, c.level) << c.what;
    EXPECT_EQ(lines[0].target, "zeph_app::geo_state") << c.what;
    EXPECT_EQ(lines[0].message, c.line) << c.what;
    EXPECT_EQ(state.index.has_value(), c.cities > 0) << c.what;
    // Guards the dereference: the check above does not stop the test when an index is missing.
    if (state.index) {
      EXPECT_EQ(state.index->size(), c.cities) << c.what;
    }
  }
}

}  // namespace
}  // namespace zeph_app::geo_state
