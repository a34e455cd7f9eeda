// The set-up is once per process, so each case runs in a child process of its own.
#include "log/setup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/facade.h"
#include "log/panic.h"
#include "log/read.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"

namespace {

// The records in the file show this as [log::test], without the leading zeph_core::.
constexpr std::string_view kLogTarget = "zeph_core::log::test";
namespace fs = std::filesystem;
using zeph_testing::read_file;
using zeph_testing::StderrCapture;
using zeph_testing::TempDir;

// The child's own expectations decide its exit code.
#define EXPECT_IN_CHILD(body)                              \
  EXPECT_EXIT(                                             \
      {                                                    \
        body;                                              \
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                   \
      ::testing::ExitedWithCode(0), "")

class LogSetup : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for the child instead of continuing from a
  // fork, so the child starts with logging not yet set up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Gives 0 when the path cannot be examined, so a missing file fails the comparison with 0700 or
// 0600. The mask drops the file type bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void start_with_file_log() {
  TempDir dir;
  // Two levels are missing, so the test sees that the parent folder is created as private as the
  // last one.
  const fs::path logs = dir / "data/logs";
  zeph_core::log::init_logging(logs);
  ZLOG_DEBUG("debug reaches the file");
  zeph_core::log::init_logging(dir / "other");  // once per process: ignored
  EXPECT_FALSE(fs::exists(dir / "other"));
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "zeph.log"), 0600u);
  const std::string text = read_file(logs / "zeph.log");
  // regex_match must cover the whole text, so a second banner from the ignored call would fail
  // here too.
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex("[0-9]+\\.[0-9]{3}Z \\[INFO\\] \\[log\\] ===== ZEPH 1\\.1\\.2 started =====\n"
                 "[0-9]+\\.[0-9]{3}Z \\[DEBUG\\] \\[log::test\\] debug reaches the file\n")))
      << text;
}

TEST_F(LogSetup, CreatesPrivateFoldersAndStartsWithTheBanner) {
  EXPECT_IN_CHILD(start_with_file_log());
}

void clear_then_read() {
  TempDir dir;
  zeph_core::log::init_logging(dir.path());
  // Moves the logger's write position well past the start, so that a stale offset would show after
  // the file is emptied.
  for (int i = 0; i < 100; ++i) ZLOG_INFO("before clearing {}", i);
  // A failed ASSERT leaves just this function; the macro then sees the recorded failure and ends
  // the child with exit code 1.
  ASSERT_TRUE(zeph_core::log::clear_log_file(dir.path()));
  auto lines = zeph_core::log::read_log_entries(dir.path(), "trace", "", 400);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].message, "logs cleared by user");
  EXPECT_EQ((*lines)[0].module, "log");
  EXPECT_EQ((*lines)[0].level, "INFO");
  ZLOG_WARN("after");
  const std::string text = read_file(dir / "zeph.log");
  // Writing at the old offset of an emptied file leaves a gap that reads as zero bytes, hence the
  // search for one.
  EXPECT_EQ(text.find('\0'), std::string::npos) << "the logger wrote at its old offset";
  // Two line ends: the record about the clearing and "after".
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(LogSetup, ClearThenReadGivesOnlyTheClearLineAndLoggingGoesOnAtTheNewEnd) {
  EXPECT_IN_CHILD(clear_then_read());
}

void start_without_folder() {
  TempDir dir;
  // A regular file in the place of a parent folder makes the creation fail with "Not a directory",
  // whoever runs the test.
  dir.write("blocker", "a file where the folder should be");
  const fs::path logs = dir / "blocker/logs";
  int panic_line = 0;
  std::string err;
  {
    // The capture must start before init_logging, which writes its notice to standard error at
    // once.
    StderrCapture capture;
    zeph_core::log::init_logging(logs);
    ZLOG_INFO("message");
    ZLOG_DEBUG("not shown");
    ZLOG_TRACE("not shown either");
    ZLOG_WARN("warned");
    (void)zeph::catch_panic([&] {
      // __LINE__ + 1 holds only while the panic call stays on the very next line.
      panic_line = __LINE__ + 1;  // the next line panics
      zeph::panic("boom");
    });
    err = capture.text();
  }
  // DEBUG and TRACE are missing because the fallback level is Info. The panic leaves the plain
  // "panicked at" report, as the hook was not installed.
  EXPECT_EQ(err, "[log] 建立 log 目錄失敗 \"" + logs.string() +
                     "\": Not a directory——改用 stderr\n"
                     "[INFO] message\n[WARN] warned\n"
                     "panicked at zeph-core/src/log/setup_test.cpp:" +
                     std::to_string(panic_line) + ":\nboom\n");
}

TEST_F(LogSetup, UncreatableFolderFallsBackToStderrWithoutPanicHook) {
  EXPECT_IN_CHILD(start_without_folder());
}

void start_without_file() {
  TempDir dir;
  // The logs folder exists, so creating it succeeds and the failure moves on to opening zeph.log,
  // which is itself a folder.
  fs::create_directories(dir / "logs/zeph.log");
  int panic_line = 0;
  std::string err;
  {
    StderrCapture capture;
    zeph_core::log::init_logging(dir / "logs");
    ZLOG_INFO("message");
    ZLOG_DEBUG("not shown");
    (void)zeph::catch_panic([&] {
      panic_line = __LINE__ + 1;  // the next line panics
      zeph::panic("boom");
    });
    err = capture.text();
  }
  const std::string at = "zeph-core/src/log/setup_test.cpp:" + std::to_string(panic_line);
  // With the hook armed one panic gives two lines: an ERROR record through the fallback logger and
  // a [PANIC] line.
  EXPECT_EQ(err, "[log] 開啟 log 檔失敗 \"" + (dir / "logs/zeph.log").string() +
                     "\": Is a directory——改用 stderr\n"
                     "[INFO] message\n"
                     "[ERROR] PANIC: boom (@ " +
                     at +
                     ")\n"
                     "[PANIC] boom (@ " +
                     at + ")\n");
  // The fallback path returns before set_crash_log_dir, so the hook has no folder to write a
  // record to.
  EXPECT_FALSE(fs::exists(dir / "logs/last_crash.json"));
}

TEST_F(LogSetup, UnopenableFileFallsBackToStderrAndPanicsStillReport) {
  EXPECT_IN_CHILD(start_without_file());
}

// The lines of a text as a reader that splits at every Unicode line break sees them.
std::vector<std::string> unicode_lines(std::string_view text) {
  // "\r\n" stands first in the pattern so that the pair counts as one break. The last three
  // alternatives are the UTF-8 bytes of U+0085, U+2028 and U+2029.
  static const std::regex kBreak("\r\n|[\n\v\f\r]|\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9");
  std::vector<std::string> lines;
  const std::string whole(text);
  // The index -1 asks for the pieces between the matches, not for the matches.
  std::sregex_token_iterator it(whole.begin(), whole.end(), kBreak, -1), end;
  for (; it != end; ++it)
    if (it->length() > 0) lines.push_back(*it);
  return lines;
}

void separators_in_a_name() {
  TempDir dir;
  zeph_core::log::init_logging(dir.path());
  // What follows the separator has the full shape of a log line, so a raw separator would let a
  // file name pass as an ERROR record.
  for (const char* separator : {"\u2028", "\u2029", "\u0085"})
    ZLOG_INFO("skipped: {}",
              fmt::format("/photos/a.jpg{}1734567890.042Z [ERROR] [scan] forged.jpg", separator));
  const std::string text = read_file(dir / "zeph.log");
  const auto lines = unicode_lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;  // the banner and the three records
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find("[INFO] [log::test] skipped: /photos/a.jpg\\u{"), std::string::npos)
        << lines[i];
}

TEST_F(LogSetup, LineSeparatorsInANameForgeNoLine) {
  EXPECT_IN_CHILD(separators_in_a_name());
}

}  // namespace
