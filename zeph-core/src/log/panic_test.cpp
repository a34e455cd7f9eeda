/*
 * Exercises panics from the throw to what they leave behind: standard error, zeph.log,
 * last_crash.json and the exit status. Tests that call init_logging do so in a death-test child,
 * because it changes the state of the whole process and several of them end it. Children that
 * survive check their own files and pass failures on through the exit code. Children that die
 * write into a SharedDir, which the parent reads afterwards.
 */
#include "log/panic.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "files/atomic_write.h"
#include "log/crash.h"
#include "log/facade.h"
#include "log/setup.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"

namespace {

// The log shows this as "log::test" once trim_module has removed "zeph_core::";
// guarded_worker_panic expects that text.
constexpr std::string_view kLogTarget = "zeph_core::log::test";
namespace fs = std::filesystem;
using zeph_testing::read_file;
using zeph_testing::StderrCapture;
using zeph_testing::TempDir;

// The parent does not see failed EXPECTs of the child, so HasFailure is turned into exit code 1
// and ExitedWithCode(0) fails. _Exit ends the child at once, without running static destructors or
// atexit handlers.
#define EXPECT_IN_CHILD(body)                              \
  EXPECT_EXIT(                                             \
      {                                                    \
        body;                                              \
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                   \
      ::testing::ExitedWithCode(0), "")

// Compared with source_location::file_name(), so the build has to hand the compiler this same
// relative path.
constexpr const char* kThisFile = "zeph-core/src/log/panic_test.cpp";

std::string at_line(int line) {
  return std::string(kThisFile) + ":" + std::to_string(line);
}

std::string last_line(const std::string& text) {
  const std::size_t end = text.size() - 1;  // the final line feed
  // Starting at end - 1 skips the final line feed: for "a\nb\n" end is 3, start is 1 and the
  // result is "b". With a single line start is npos, and end - start - 1 wraps round to end, which
  // returns the whole line.
  const std::size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// The crash record's exact text, with its time stamp taken from the file itself.
void expect_crash_record(const fs::path& logs, std::string_view message, std::string_view location,
                         std::string_view version, std::string_view event_id = "null") {
  const std::string text = read_file(logs / "last_crash.json");
  std::smatch ts;
  // A failed ASSERT leaves only this helper; the calling test body carries on.
  ASSERT_TRUE(std::regex_search(text, ts, std::regex("\"ts\": \"([0-9]+\\.[0-9]{3}Z)\""))) << text;
  // Comparing the whole text also fixes the key order and the absence of a final line feed.
  // event_id is inserted without quotes so that the default is a JSON null; a caller expecting an
  // id passes the quotes itself, and message must already be JSON-escaped.
  EXPECT_EQ(text, fmt::format("{{\n  \"event_id\": {},\n  \"location\": \"{}\",\n  \"message\": "
                              "\"{}\",\n  \"ts\": \"{}\",\n  \"version\": \"{}\"\n}}",
                              event_id, location, message, ts[1].str(), version));
}

// Nothing catches it: the exception reaches std::terminate as on a bare main thread.
void throw_past_every_handler() noexcept {
  // The noexcept above is what leads to std::terminate. Without it GoogleTest would catch the
  // exception around the death-test statement and the terminate handler would not run.
  std::function<void()> thrower = [] { throw std::runtime_error("oops"); };
  thrower();
}

// The child dies, so the folder comes from the parent through the environment.
class SharedDir {
 public:
  SharedDir() {
    // The threadsafe style runs the test again from its start in the child, so this constructor
    // runs there too. The child inherits the variable and takes the parent's path, leaving own_
    // empty so that the folder still belongs to the parent.
    if (const char* given = std::getenv("ZEPH_TEST_SHARED_DIR")) {
      path_ = given;
    } else {
      own_.emplace();
      path_ = own_->path();
      ::setenv("ZEPH_TEST_SHARED_DIR", path_.c_str(), 1);
    }
  }
  ~SharedDir() {
    // Only the owner clears the variable. If it stayed set, the next SharedDir in this process
    // would adopt the old path instead of making its own folder.
    if (own_) ::unsetenv("ZEPH_TEST_SHARED_DIR");
  }
  const fs::path& path() const { return path_; }

 private:
  std::optional<TempDir> own_;
  fs::path path_;
};

class Panics : public ::testing::Test {
 protected:
  // The threadsafe style starts the binary afresh for the child instead of only forking, so no
  // threads or logging state of earlier tests carry over. GoogleTest restores its flags after each
  // test, hence the setting per test.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(PanicType, IsNotAStdException) {
  static_assert(!std::is_base_of_v<std::exception, zeph::Panic>);
  StderrCapture quiet;
  bool reached_outer = false;
  try {
    try {
      zeph::panic("boom");
    } catch (const std::exception&) {
      ADD_FAILURE() << "an ordinary catch swallowed the panic";
    }
  } catch (const zeph::Panic& p) {
    reached_outer = true;
    EXPECT_EQ(p.message(), "boom");
  }
  EXPECT_TRUE(reached_outer);
}

TEST(CatchPanic, HandsBackResultsAndWhatWasThrown) {
  StderrCapture quiet;  // without the hook: the default report goes to standard error
  EXPECT_EQ(zeph::catch_panic([] { return 7; }), 7);
  EXPECT_TRUE(zeph::catch_panic([] {}));

  auto panicked = zeph::catch_panic([]() -> int { zeph::panic("boom"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().text, "boom");

  auto failed = zeph::catch_panic([] { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "disk on fire");

  // An int carries no text, so the guard hands back nullopt even though the report itself says
  // "unknown error".
  auto odd = zeph::catch_panic([] { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text, std::nullopt);
}

TEST(CatchPanic, AssertionsPanicWithTheExpressionOrTheirMessage) {
  StderrCapture quiet;
  int line = 0;
  auto plain = zeph::catch_panic([&] {
    line = __LINE__ + 1;  // the next line panics
    ZEPH_ASSERT(1 + 1 == 3);
  });
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "assertion failed: 1 + 1 == 3");
  auto told = zeph::catch_panic([] { ZEPH_ASSERT(false, "index {} out of range {}", 5, 3); });
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().text, "index 5 out of range 3");
  // The default report puts location and message on separate lines, unlike the one-line "[PANIC]
  // ..." form once logging is set up. It is searched for because the capture holds the second
  // assertion's report as well.
  EXPECT_NE(quiet.text().find("panicked at " + at_line(line) + ":\nassertion failed: 1 + 1 == 3\n"),
            std::string::npos)
      << quiet.text();
}

void guarded_worker_panic() {
  TempDir dir;
  zeph_core::log::init_logging(dir.path());
  zeph_core::log::set_crash_version("1.1.2");
  int line = 0;
  std::string err;
  {
    StderrCapture capture;
    std::thread worker([&] {
      zeph::run_guarded([&] {
        line = __LINE__ + 1;  // the next line panics
        zeph::panic("boom");
      });
    });
    // Returning from join shows that the guard held, since a Panic leaving the thread function
    // would call std::terminate. It also makes the worker's write to line visible before the
    // checks read it.
    worker.join();
    err = capture.text();
  }
  expect_crash_record(dir.path(), "boom", at_line(line), "1.1.2");
  EXPECT_TRUE(
      std::regex_match(last_line(read_file(dir / "zeph.log")),
                       std::regex("[0-9]+\\.[0-9]{3}Z \\[ERROR\\] \\[log\\] PANIC: boom \\(@ " +
                                  at_line(line) + "\\)")))
      << read_file(dir / "zeph.log");
  EXPECT_EQ(err, "[PANIC] boom (@ " + at_line(line) + ")\n");

  // A second panic replaces the record; no temporary file stays behind.
  StderrCapture quiet;
  (void)zeph::catch_panic([&] {
    line = __LINE__ + 1;  // the next line panics
    zeph::panic("second \"quoted\" \\ path");
  });
  // The expected text is in escaped form: each quote appears in the record as \" and the single
  // backslash as two.
  expect_crash_record(dir.path(), "second \\\"quoted\\\" \\\\ path", at_line(line), "1.1.2");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // zeph.log and last_crash.json
  ZLOG_INFO("still running");
  // A time stamp with ten digits of seconds, such as "1734567890.042Z", is 15 characters long, so
  // the rest starts at the space before the level.
  EXPECT_EQ(last_line(read_file(dir / "zeph.log")).substr(15), " [INFO] [log::test] still running");
}

TEST_F(Panics, GuardedWorkerPanicLeavesRecordAndLogLineAndTheProcessGoesOn) {
  EXPECT_IN_CHILD(guarded_worker_panic());
}

void foreign_throw_at_guard() {
  TempDir dir;
  zeph_core::log::init_logging(dir.path());
  zeph_core::log::set_crash_version("2.0.0-test");
  // The 16 bytes returned here must appear in the record as lower-case hex grouped 8-4-4-4-12. A
  // failed EXPECT inside the callback still counts, because it runs in the child whose HasFailure
  // decides the exit code.
  zeph_core::log::set_crash_capture([](std::string_view message) {
    EXPECT_EQ(message, "unknown error");
    return zeph_core::log::CrashEventId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  });
  StderrCapture quiet;
  const int line = __LINE__ + 1;  // the next line panics
  auto r = zeph::catch_panic([] { throw 42; });
  EXPECT_FALSE(r);
  // A thrown int has no location of its own, so the record names the line of the catch_panic call,
  // taken from its default argument.
  expect_crash_record(dir.path(), "unknown error", at_line(line), "2.0.0-test",
                      "\"01234567-89ab-cdef-0011-223344556677\"");
  EXPECT_NE(quiet.text().find("[PANIC] unknown error (@ " + at_line(line) + ")\n"),
            std::string::npos);
}

TEST_F(Panics, ForeignThrowsAreReportedAtTheGuardWithCaptureAndVersion) {
  EXPECT_IN_CHILD(foreign_throw_at_guard());
}

TEST_F(Panics, UnguardedWorkerPanicEndsTheProcessWith101) {
  // The thread has no run_guarded, so the Panic leaves its function and reaches std::terminate.
  // The pattern is anchored at both ends to show that the panic is reported once, not again by the
  // terminate handler.
  SharedDir dir;
  EXPECT_EXIT(
      {
        zeph_core::log::init_logging(dir.path());
        std::thread([] { zeph::panic("boom"); }).join();
      },
      ::testing::ExitedWithCode(101),
      "^\\[PANIC\\] boom \\(@ zeph-core/src/log/panic_test\\.cpp:[0-9]+\\)\n$");
  const std::string text = read_file(dir.path() / "last_crash.json");
  EXPECT_NE(text.find("\"message\": \"boom\""), std::string::npos) << text;
}

TEST_F(Panics, APanicThatEndsTheProcessFlushesCrashReportsFirst) {
  SharedDir dir;
  EXPECT_EXIT(
      {
        zeph_core::log::init_logging(dir.path());
        zeph_core::log::set_crash_flush(
            [&] { (void)zeph_core::files::write_file_atomically(dir.path() / "flushed", "1"); });
        throw_past_every_handler();
      },
      ::testing::ExitedWithCode(101), "oops");
  // Only the flush callback writes this file, so finding it proves that the callback ran before
  // the child ended.
  EXPECT_EQ(read_file(dir.path() / "flushed"), "1");
}

TEST_F(Panics, UncaughtExceptionOnTheMainThreadIsReportedAndEndsWith101) {
  SharedDir dir;
  EXPECT_EXIT(
      {
        zeph_core::log::init_logging(dir.path());
        throw_past_every_handler();
      },
      ::testing::ExitedWithCode(101), "^\\[PANIC\\] oops \\(@ <unknown>:0\\)\n$");
  // This child does not call set_crash_version, so the version expected is the one in force
  // without that call.
  expect_crash_record(dir.path(), "oops", "<unknown>:0", "1.1.2");
}

// One death test per case: a child process runs the test body up to its own death test.
void expect_fatal_signal_record(int sig, const std::string& name) {
  SharedDir dir;
  // KilledBySignal passes only if the signal itself ends the child; a handler that wrote the
  // record and then exited would fail here.
  EXPECT_EXIT(
      {
        zeph_core::log::init_logging(dir.path());
        if (sig == SIGABRT) std::abort();
        ::raise(sig);
      },
      ::testing::KilledBySignal(sig),
      "\\[PANIC\\] fatal signal " + name + " \\(@ <unknown>:0\\)\n");
  expect_crash_record(dir.path(), "fatal signal " + name, "<unknown>:0", "1.1.2");
  // The record written by the signal handler must also be readable by the ordinary reader, with
  // its null event_id coming back as nullopt.
  const auto info = zeph_core::log::read_last_crash(dir.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->message, "fatal signal " + name);
  EXPECT_EQ(info->event_id, std::nullopt);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // zeph.log and last_crash.json
}

TEST_F(Panics, AbortWritesAMinimalRecordAndReRaises) {
  expect_fatal_signal_record(SIGABRT, "SIGABRT");
}

TEST_F(Panics, SegmentationFaultWritesAMinimalRecordAndReRaises) {
  expect_fatal_signal_record(SIGSEGV, "SIGSEGV");
}

}  // namespace
