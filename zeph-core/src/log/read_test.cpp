/*
 * Checks how zeph.log is parsed, filtered and cleared. Parsing and level ranks are tested on plain
 * strings, while the reader and the clearing work on files written into a temporary folder. The
 * reader tests compare messages in order, so an expectation shows both which lines passed the
 * filters and that the newest comes first. Failures are provoked with real file system states, and
 * the clearing tests catch log records in a capture that must exist before the call.
 */
#include "log/read.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using namespace zeph_core::log;
using zeph_testing::TempDir;

// Keeps the order of the lines, so a comparison with the result also checks the sorting.
std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.message);
  return out;
}

// The seconds are the digits before the dot, with an optional plus sign; what follows the dot is
// not checked, so "+7.x" gives 7. The level is upper-cased, the module may be empty, and the
// message keeps its own brackets and trailing blanks. UINT64_MAX still parses, one more is
// refused.
TEST(ParseLogLine, Table) {
  struct Case {
    std::string_view line;
    std::optional<LogLine> parsed;
  };
  const Case cases[] = {
      {"1734567890.042Z [warn] [x] hello",
       LogLine{"1734567890.042Z", "WARN", "x", "hello", 1734567890}},
      {"0.000Z [INFO] [-] a [b] c", LogLine{"0.000Z", "INFO", "-", "a [b] c", 0}},
      {"5.1Z   [Info]\t[compare::stream]   spaced  ",
       LogLine{"5.1Z", "INFO", "compare::stream", "spaced  ", 5}},
      {"+7.x [e] [m] plus", LogLine{"+7.x", "E", "m", "plus", 7}},
      {"9.9Z [i] [] empty module", LogLine{"9.9Z", "I", "", "empty module", 9}},
      {"1.0Z [INFO] [x]", LogLine{"1.0Z", "INFO", "x", "", 1}},
      {"18446744073709551615.0Z [a] [b] max",
       LogLine{"18446744073709551615.0Z", "A", "b", "max", UINT64_MAX}},
      {"18446744073709551616.0Z [a] [b] overflow", std::nullopt},
      {"1734567890Z [INFO] [x] no dot", std::nullopt},
      {"-1.000Z [INFO] [x] negative", std::nullopt},
      {"+.000Z [INFO] [x] sign only", std::nullopt},
      {"12a.000Z [INFO] [x] letters", std::nullopt},
      {"1.000Z INFO [x] no bracket", std::nullopt},
      {"1.000Z [INFO x unclosed", std::nullopt},
      {"1.000Z [INFO] x no module", std::nullopt},
      {"1.000Z [INFO] [x no close", std::nullopt},
      {"continuation of a message", std::nullopt},
      {"", std::nullopt},
      {"1.000Z", std::nullopt},
  };
  // The streamed line names the failing row, since the loop gives each row the same source
  // position.
  for (const auto& c : cases) EXPECT_EQ(parse_log_line(c.line), c.parsed) << c.line;
}

// An unknown name ranks 0, so as a minimum level it hides nothing. "warning" is such a name, not
// another spelling of "warn".
TEST(LevelRank, NamesInAnyCaseAndUnknownAsTrace) {
  EXPECT_EQ(level_rank("TRACE"), 0);
  EXPECT_EQ(level_rank("debug"), 1);
  EXPECT_EQ(level_rank("Info"), 2);
  EXPECT_EQ(level_rank("WARN"), 3);
  EXPECT_EQ(level_rank("error"), 4);
  EXPECT_EQ(level_rank("warning"), 0);
  EXPECT_EQ(level_rank(""), 0);
}

class ReadLogEntries : public ::testing::Test {
 protected:
  // Ten numbered lines, levels cycling TRACE..ERROR, two messages about scanning.
  void SetUp() override {
    const char* levels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string text;
    for (int i = 0; i < 10; ++i)
      text += fmt::format("{}.000Z [{}] [x] line {}\n", 1000 + i, levels[i % 5], i);
    // The text without brackets, the empty line and "continued line" below do not parse, which
    // leaves 10 + 3 = 13 entries in the file.
    text += "not a log line\n\n1010.000Z [INFO] [scan] Scanning started\n";
    text += "1011.000Z [DEBUG] [scan] a SCAN and\ncontinued line\n";
    text += "1012.000Z [WARN] [x] lower scan\n";
    dir_.write("zeph.log", text);
  }
  TempDir dir_;
};

TEST_F(ReadLogEntries, NewestFirstCutToTheLimit) {
  auto lines = read_log_entries(dir_.path(), "trace", "", 5);
  ASSERT_TRUE(lines);
  EXPECT_EQ(messages(*lines), (std::vector<std::string>{"lower scan", "a SCAN and",
                                                        "Scanning started", "line 9", "line 8"}));
  EXPECT_EQ((*lines)[0].secs, 1012u);
  // A limit of 0 still gives one line, the newest.
  auto one = read_log_entries(dir_.path(), "trace", "", 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(messages(*one), std::vector<std::string>{"lower scan"});
}

TEST_F(ReadLogEntries, LevelAndKeywordFilters) {
  struct Case {
    std::string_view level, keyword;
    std::vector<std::string> expected;
  };
  // With "info" and "line", the ranks 2 to 4 leave i = 2, 3, 4, 7, 8 and 9; "lower scan" is WARN
  // but lacks the keyword. The keyword is trimmed and matched in any case. The filter name is
  // taken as spelled: "INFO" lets the DEBUG line "a SCAN and" through, although level_rank accepts
  // any case.
  const Case cases[] = {
      {"warn", "", {"lower scan", "line 9", "line 8", "line 4", "line 3"}},
      {"error", "", {"line 9", "line 4"}},
      {"info", "line", {"line 9", "line 8", "line 7", "line 4", "line 3", "line 2"}},
      {"INFO", "scan", {"lower scan", "a SCAN and", "Scanning started"}},  // upper case: everything
      {"bogus", "  Scan ", {"lower scan", "a SCAN and", "Scanning started"}},
      {"debug", "scanning", {"Scanning started"}},
      {"trace", "nothing like this", {}},
  };
  for (const auto& c : cases) {
    // 400 is far above the 13 entries, so here the limit cuts nothing and just the filters decide.
    auto lines = read_log_entries(dir_.path(), c.level, c.keyword, 400);
    ASSERT_TRUE(lines);
    EXPECT_EQ(messages(*lines), c.expected) << c.level << " / " << c.keyword;
  }
  // A keyword of white space alone counts as no keyword.
  auto blank = read_log_entries(dir_.path(), "trace", " \t ", 400);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->size(), 13u);
}

TEST(ReadLogEntriesFile, CarriageReturnsReadLikeLineFeeds) {
  TempDir lf, crlf;
  lf.write("zeph.log", "1.000Z [INFO] [x] one \n2.000Z [WARN] [y] two\n");
  crlf.write("zeph.log", "1.000Z [INFO] [x] one \r\n2.000Z [WARN] [y] two\r\n");
  EXPECT_EQ(read_log_entries(lf.path(), "trace", "", 10),
            read_log_entries(crlf.path(), "trace", "", 10));
  // back() is the oldest line, as the newest comes first. The carriage return is dropped but the
  // blank before it belongs to the message.
  EXPECT_EQ(read_log_entries(crlf.path(), "trace", "", 10)->back().message, "one ");
}

TEST(ReadLogEntriesFile, MissingLogIsEmptyAndOtherFailuresAreErrors) {
  TempDir dir;
  // Even the folder is absent here, which still reads as an empty log and not as an error.
  auto missing = read_log_entries(dir / "no-such-folder", "trace", "", 400);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // The byte 0xFF never occurs in UTF-8. One such byte fails the whole read; it is not replaced.
  dir.write("bad/zeph.log", "1.000Z [INFO] [x] \xff\n");
  EXPECT_EQ(read_log_entries(dir / "bad", "trace", "", 400).error(),
            "failed to read log: stream did not contain valid UTF-8");

  // A folder with the log's name fails for every user, root included, which a file without read
  // permission would not.
  std::filesystem::create_directories(dir / "dir/zeph.log");
  EXPECT_EQ(read_log_entries(dir / "dir", "trace", "", 400).error(),
            "failed to read log: Is a directory");
}

TEST(ClearLogFile, MissingLogIsSuccessAndLogsNothing) {
  TempDir dir;
  zeph_testing::LogCapture capture;
  EXPECT_TRUE(clear_log_file(dir.path()));
  // Clearing must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir / "zeph.log"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ClearLogFile, EmptiesTheFileAndSaysSo) {
  TempDir dir;
  dir.write("zeph.log", "1.000Z [INFO] [x] old\n");
  dir.write("zeph.log.1", "kept");
  zeph_testing::LogCapture capture;
  EXPECT_TRUE(clear_log_file(dir.path()));
  EXPECT_EQ(zeph_testing::read_file(dir / "zeph.log"), "");
  // The neighbour zeph.log.1 is left alone; clearing concerns zeph.log itself.
  EXPECT_EQ(zeph_testing::read_file(dir / "zeph.log.1"), "kept");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].message, "logs cleared by user");
  EXPECT_EQ(capture.lines()[0].target, "zeph_core::log");
  EXPECT_EQ(capture.lines()[0].level, Level::Info);
}

TEST(ClearLogFile, OtherFailuresAreErrors) {
  TempDir dir;
  std::filesystem::create_directories(dir / "zeph.log");
  EXPECT_EQ(clear_log_file(dir.path()).error(), "failed to clear log: Is a directory");
}

}  // namespace
