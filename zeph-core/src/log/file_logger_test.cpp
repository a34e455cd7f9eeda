/*
 * Runs the file and standard-error loggers against real files in a temporary directory. A fixed
 * clock makes lines comparable byte by byte, and files stretched to a chosen size bring the
 * rotation limit within reach of a single line. Further tests take away the process's file
 * descriptors to make reopening fail, and let eight threads write across rotations, reading the
 * result back with parse_log_line.
 */
#include "log/file_logger.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/read.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using zeph_core::log::FileLogger;
using zeph_core::log::kLogRotateBytes;
using zeph_core::log::Level;
using zeph_core::log::Record;
using zeph_testing::TempDir;
namespace fs = std::filesystem;

// Whole file in one read (the rotated files are 2 MiB each).
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file reads as an empty string. The buffer is sized up front so that one read fills
  // it.
  std::string text(fs::exists(p) ? fs::file_size(p) : 0, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// 1734567890042 ms since the epoch, which the log line shows as 1734567890.042Z.
constexpr auto kTs = std::chrono::system_clock::time_point(1734567890042ms);

// The logger takes over the descriptor and closes it when it is destroyed.
std::unique_ptr<FileLogger> open_logger(
    const fs::path& file, zeph_core::log::WallClock clock = [] { return kTs; }) {
  auto fd = zeph_core::log::open_log_file(file);
  if (!fd) throw std::runtime_error("open failed");
  return std::make_unique<FileLogger>(file, *fd, std::move(clock));
}

// Gives 0 for a missing file as well as for an empty one, so tests that need to tell them apart
// check fs::exists too.
std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// A sparse file of `bytes` bytes: the rotation limit costs no disk space.
void make_sparse(const fs::path& p, std::uintmax_t bytes) {
  // Append mode creates the file without cutting an existing one; resize_file needs the file to
  // exist.
  std::FILE* f = std::fopen(p.c_str(), "ab");
  if (f == nullptr) throw std::runtime_error("cannot create " + p.string());
  std::fclose(f);
  fs::resize_file(p, bytes);
}

TEST(FileLogger, LineFormatTable) {
  struct Case {
    std::chrono::system_clock::time_point at;
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view line;
  };
  using std::chrono::system_clock;
  // Times before the epoch, even by 1 ns, come out as 0.000Z, and fractions are cut, not rounded:
  // 61,999,999 us gives 61.999. Leading zeph_core:: goes before zeph_app::, so
  // zeph_core::zeph_app::y becomes y while zeph_app::zeph_core::z keeps its second part. An empty
  // target prints as "-", but "zeph_core::" leaves empty brackets. The broken sequence \xe6\x97
  // gives one replacement character, not two.
  const Case cases[] = {
      {kTs, Level::Info, "zeph_core::log", "===== ZEPH 1.1.2 started =====",
       "1734567890.042Z [INFO] [log] ===== ZEPH 1.1.2 started =====\n"},
      {system_clock::time_point(-1500ms), Level::Warn, "zeph_core::log", "early",
       "0.000Z [WARN] [log] early\n"},
      {system_clock::time_point(-1ns), Level::Warn, "x", "just before",
       "0.000Z [WARN] [x] just before\n"},
      {system_clock::time_point(0ms), Level::Error, "x", "epoch", "0.000Z [ERROR] [x] epoch\n"},
      {system_clock::time_point(5ms), Level::Debug, "x", "ms", "0.005Z [DEBUG] [x] ms\n"},
      {system_clock::time_point(61999999us), Level::Trace, "x", "t", "61.999Z [TRACE] [x] t\n"},
      {kTs, Level::Info, "zeph_core::compare::stream", "m",
       "1734567890.042Z [INFO] [compare::stream] m\n"},
      {kTs, Level::Info, "zeph_app::commands::scan", "m",
       "1734567890.042Z [INFO] [commands::scan] m\n"},
      {kTs, Level::Info, "zeph_core::zeph_core::x", "m", "1734567890.042Z [INFO] [x] m\n"},
      {kTs, Level::Info, "zeph_core::zeph_app::y", "m", "1734567890.042Z [INFO] [y] m\n"},
      {kTs, Level::Info, "zeph_app::zeph_core::z", "m",
       "1734567890.042Z [INFO] [zeph_core::z] m\n"},
      {kTs, Level::Info, "zeph_core", "m", "1734567890.042Z [INFO] [zeph_core] m\n"},
      {kTs, Level::Info, "zeph_core::", "m", "1734567890.042Z [INFO] [] m\n"},
      {kTs, Level::Info, "tokio::runtime", "m", "1734567890.042Z [INFO] [tokio::runtime] m\n"},
      {kTs, Level::Info, "", "no module", "1734567890.042Z [INFO] [-] no module\n"},
      {kTs, Level::Info, "x", "two\nlines", "1734567890.042Z [INFO] [x] two\nlines\n"},
      {kTs, Level::Info, "x", "路徑 /相片", "1734567890.042Z [INFO] [x] 路徑 /相片\n"},
      {kTs, Level::Info, "x", "bad \xff name \xe6\x97!",
       "1734567890.042Z [INFO] [x] bad \xEF\xBF\xBD name \xEF\xBF\xBD!\n"},
  };
  TempDir dir;
  const fs::path file = dir / "zeph.log";
  std::chrono::system_clock::time_point now;
  // The clock reads `now` by reference, so each case sets the time of its own line.
  auto logger = open_logger(file, [&] { return now; });
  std::string expected;
  for (const auto& c : cases) {
    now = c.at;
    logger->write(Record{c.level, c.target, c.message});
    expected += c.line;
    // Compared after each write against everything so far, which also shows that earlier lines are
    // left as they were.
    EXPECT_EQ(read_file(file), expected) << "target " << c.target << ", message " << c.message;
  }
}

TEST(FileLogger, FileIsPrivateAndEveryLevelIsEnabled) {
  TempDir dir;
  auto logger = open_logger(dir / "zeph.log");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "zeph.log").c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
    EXPECT_TRUE(logger->enabled(l, "x"));
}

TEST(FileLogger, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  // "1734567890.042Z [INFO] [x] " is 27 bytes, plus message and line feed.
  struct Case {
    std::size_t line_bytes;
    bool rotates;
  };
  // The limit is 2,097,152 bytes and the file starts at 2,097,100, which leaves 52. A line of 52
  // bytes fills it exactly and stays; one of 53 rotates first.
  for (const Case c : {Case{52, false}, Case{53, true}}) {
    TempDir dir;
    const fs::path file = dir / "zeph.log";
    make_sparse(file, 2'097'100);
    auto logger = open_logger(file);
    // 28 is the 27-byte prefix plus the line feed, so the messages are 24 and 25 characters long.
    const std::string message(c.line_bytes - 28, 'm');
    logger->write(Record{Level::Info, "x", message});
    SCOPED_TRACE(c.line_bytes);
    if (c.rotates) {
      EXPECT_EQ(size_of(dir / "zeph.log.1"), 2'097'100u);
      EXPECT_EQ(read_file(file), "1734567890.042Z [INFO] [x] " + message + "\n");
    } else {
      EXPECT_FALSE(fs::exists(dir / "zeph.log.1"));
      EXPECT_EQ(size_of(file), kLogRotateBytes);
    }
  }
}

TEST(FileLogger, KeepsThreeGenerationsAcrossFourRotations) {
  TempDir dir;
  const fs::path file = dir / "zeph.log";
  auto logger = open_logger(file);
  logger->write(Record{Level::Info, "x", "gen 0"});
  for (int gen = 1; gen <= 4; ++gen) {
    // Grow the live file to near the limit so the next line rotates it.
    fs::resize_file(file, kLogRotateBytes - 10);
    // Only 10 bytes are left and this line takes 33 (27 + 5 + 1), so each round rotates exactly
    // once.
    logger->write(Record{Level::Info, "x", fmt::format("gen {}", gen)});
  }
  // resize_file pads with NUL bytes after the first line feed, so only the first line of a
  // generation is text.
  const auto first_line = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
  };
  // Four rotations push "gen 0" past .3, where it is unlinked; generations 1 to 3 remain beside
  // the live file.
  EXPECT_EQ(read_file(file), "1734567890.042Z [INFO] [x] gen 4\n");
  EXPECT_EQ(first_line(dir / "zeph.log.1"), "1734567890.042Z [INFO] [x] gen 3");
  EXPECT_EQ(first_line(dir / "zeph.log.2"), "1734567890.042Z [INFO] [x] gen 2");
  EXPECT_EQ(first_line(dir / "zeph.log.3"), "1734567890.042Z [INFO] [x] gen 1");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(size_of(dir / fmt::format("zeph.log.{}", i)), kLogRotateBytes - 10);
  EXPECT_FALSE(fs::exists(dir / "zeph.log.4"));
}

TEST(FileLogger, OverlongLineRotatesEvenAnEmptyFileAndIsWrittenWhole) {
  TempDir dir;
  const fs::path file = dir / "zeph.log";
  auto logger = open_logger(file);
  // The message alone equals the limit, so with prefix and line feed the line is 2,097,180 bytes
  // and fits no file.
  const std::string message(kLogRotateBytes, 'z');
  logger->write(Record{Level::Info, "x", message});
  // Existence is checked on its own because size_of would also give 0 if no rotation had happened.
  EXPECT_TRUE(fs::exists(dir / "zeph.log.1"));
  EXPECT_EQ(size_of(dir / "zeph.log.1"), 0u);
  EXPECT_EQ(size_of(file), 27 + message.size() + 1);
}

TEST(FileLogger, FailedReopenDropsLinesWithoutShiftingGenerationsAgain) {
  TempDir dir;
  const fs::path file = dir / "zeph.log";
  auto logger = open_logger(file);
  logger->write(Record{Level::Info, "x", "old"});
  // Filled right up to the limit, so the next line must rotate whatever its length.
  fs::resize_file(file, kLogRotateBytes);

  // No descriptor left: renames still work, opening the new live file does not.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // POSIX open returns the lowest free number, so this probe finds the first descriptor not in
  // use.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  // The limit is one above the highest number allowed. Set to the lowest free one, it makes the
  // next open fail, while descriptors already open, the logger's among them, keep working.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The first line renames the live file to .1 and then fails to open a new one. The other three
  // only retry the open; had they rotated again, the old log would have moved on to .2 and .3.
  for (int i = 0; i < 4; ++i) logger->write(Record{Level::Info, "x", "dropped"});
  // Restored before the checks below, which may need descriptors themselves.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(size_of(dir / "zeph.log.1"), kLogRotateBytes);
  EXPECT_FALSE(fs::exists(dir / "zeph.log.2"));

  // With descriptors available again the pending reopen succeeds, and this line starts a new file
  // without another shift.
  logger->write(Record{Level::Info, "x", "back"});
  EXPECT_EQ(read_file(file), "1734567890.042Z [INFO] [x] back\n");
  EXPECT_EQ(size_of(dir / "zeph.log.1"), kLogRotateBytes);
  EXPECT_FALSE(fs::exists(dir / "zeph.log.2"));
}

// A line is 68 bytes here, so 80,000 lines make 5,440,000 bytes, or about 2.6 times the limit.
// That forces two rotations yet stays within the four files kept, so no line may be missing at the
// end. Raising the counts much further would push lines out of the oldest generation and fail the
// test.
TEST(FileLogger, EightThreadsWriteWholeLinesAndNoFilePassesTheLimit) {
  constexpr int kThreads = 8;
  constexpr int kLines = 10'000;
  TempDir dir;
  const fs::path file = dir / "zeph.log";
  auto logger = open_logger(file, [] { return std::chrono::system_clock::now(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger->write(Record{Level::Debug, "zeph_core::bench",
                             fmt::format("thread {} line {:05} padding-padding", t, i)});
    });
  }
  for (auto& th : threads) th.join();

  // Thread and line number identify a line, so a repeated one would not raise the size: reaching
  // 80,000 means that each was found.
  std::set<std::pair<int, int>> seen;
  int bad_lines = 0;
  for (const char* name : {"zeph.log.3", "zeph.log.2", "zeph.log.1", "zeph.log"}) {
    const fs::path p = dir / name;
    if (!fs::exists(p)) continue;
    EXPECT_LE(size_of(p), kLogRotateBytes) << name;
    const std::string text = read_file(p);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const auto parsed =
          zeph_core::log::parse_log_line(std::string_view(text).substr(at, end - at));
      at = end + 1;
      int t = -1, i = -1;
      // Two lines mixed together would normally fail to parse, carry another module or miss the
      // message pattern.
      if (!parsed || parsed->module != "bench" ||
          std::sscanf(parsed->message.c_str(), "thread %d line %d", &t, &i) != 2) {
        ++bad_lines;
        continue;
      }
      seen.insert({t, i});
    }
  }
  EXPECT_TRUE(fs::exists(dir / "zeph.log.1")) << "the test should cross the rotation limit";
  EXPECT_EQ(bad_lines, 0);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(StderrLogger, WritesLevelAndMessageDownToInfo) {
  TempDir dir;
  const fs::path out = dir / "stderr";
  const auto fd = zeph_core::log::open_log_file(out);
  ASSERT_TRUE(fd);
  // A file takes the place of standard error, so the output can be read back.
  zeph_core::log::StderrLogger logger(Level::Info, *fd);
  logger.write(Record{Level::Info, "zeph_core::x", "message"});
  logger.write(Record{Level::Debug, "zeph_core::x", "hidden"});
  logger.write(Record{Level::Trace, "zeph_core::x", "hidden"});
  // The stray byte comes out as EF BF BD, the UTF-8 form of U+FFFD, and the empty target leaves no
  // trace, as this format has none.
  logger.write(Record{Level::Warn, "", "careful \xff"});
  logger.write(Record{Level::Error, "x", "bad"});
  ::close(*fd);
  EXPECT_EQ(read_file(out), "[INFO] message\n[WARN] careful \xEF\xBF\xBD\n[ERROR] bad\n");
  EXPECT_FALSE(logger.enabled(Level::Debug, "x"));
  EXPECT_TRUE(logger.enabled(Level::Info, "x"));
}

}  // namespace
