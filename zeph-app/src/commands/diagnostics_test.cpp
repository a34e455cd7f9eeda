// The diagnostics commands through the dispatcher: the desktop hand-offs against a fake
// launcher, the crash record, the page's error reports and events, the log console and the
// crash feedback.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "log/crash.h"
#include "testing/command_app.h"
#include "testing/file_log_tap.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::CommandApp;

constexpr std::string_view kTarget = "zeph_app::commands::diagnostics";

// A CommandApp whose launcher is a fake that the test steers and reads back: launched() lists what
// was handed over, and a text set in `error` makes starting fail.
struct LauncherApp : CommandApp {
  std::shared_ptr<zeph_testing::FakeUriLauncher> launcher =
      std::make_shared<zeph_testing::FakeUriLauncher>();
  // The explicit type files the fake under the interface that the commands ask for, not under its
  // own class; the test still reaches the same object through `launcher`.
  LauncherApp() { app.manage<zeph_app::platform::UriLauncher>(launcher); }
};

// Goes through the JSON writer so that quotes, backslashes and control characters are escaped
// properly: `a"b` becomes `{"url":"a\"b"}`.
std::string url_args(std::string_view url) {
  return R"({"url":)" + zeph_core::json::to_json_text(zeph_core::json::Value(std::string(url))) +
         "}";
}

// The check compares bytes and normalizes nothing, so an upper-case scheme, a leading space or a
// single slash after the colon is enough for a refusal. Each case gets its own app and log
// capture, which lets the counts start from zero.
TEST(OpenExternal, OnlyHttpAndHttpsBytePrefixesReachTheBrowser) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.org/help?a=1&b=2", true},
      {"http://example.org", true},
      {"HTTPS://example.org", false},
      {"Http://example.org", false},
      {" https://example.org", false},
      {"https:/example.org", false},
      {"ftp://example.org/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LauncherApp a;
    zeph_testing::LogCapture logs;
    const auto answer = a.call("open_external", url_args(c.url));
    if (c.opened) {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.text, "null");
      EXPECT_EQ(a.launcher->launched(), std::vector<std::string>{c.url});
      ASSERT_EQ(logs.lines().size(), 1u);
      EXPECT_EQ(logs.lines()[0].level, Level::Info);
      EXPECT_EQ(logs.lines()[0].target, kTarget);
      EXPECT_EQ(logs.lines()[0].message, std::string("action: open_external (") + c.url + ")");
    } else {
      // A refused URL leaves no trace in the log either: the prefix is checked before the action
      // line is written and before the launcher is reached.
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, "only http(s) URLs are allowed");
      EXPECT_TRUE(a.launcher->launched().empty());
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

TEST(OpenExternal, ABrowserThatCannotStartAnswersItsTextAfterTheActionLine) {
  LauncherApp a;
  a.launcher->error = "No application is registered as handling this file";
  zeph_testing::LogCapture logs;
  EXPECT_EQ(a.error("open_external", url_args("https://example.org")),
            "Failed to open browser: No application is registered as handling this file");
  // The action line records the attempt, so it is there even though the start failed.
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"action: open_external (https://example.org)"});
}

// Letters, digits and `-._~` stay as they are; the rest is encoded byte by byte over the UTF-8
// text. So é, two bytes, becomes %C3%A9, a space becomes %20 and not a plus sign, and the & in the
// subject becomes %26, which keeps it from opening a new field.
TEST(OpenMailto, EveryByteButTheUnreservedIsPercentEncodedAndOnlyTheRecipientIsLogged) {
  LauncherApp a;
  zeph_testing::LogCapture logs;
  EXPECT_EQ(
      a.ok("open_mailto", R"({"to":"help desk@example.org","subject":"R&D: café ~1.0_beta-2",)"
                          R"("body":"line one\nline two & more\u0000end"})"),
      "null");
  EXPECT_EQ(a.launcher->launched(),
            std::vector<std::string>{"mailto:help%20desk%40example.org"
                                     "?subject=R%26D%3A%20caf%C3%A9%20~1.0_beta-2"
                                     "&body=line%20one%0Aline%20two%20%26%20more%00end"});
  // This one line is the whole log output: subject and body stay out of it, and the recipient is
  // shown as typed, not percent-encoded.
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].level, Level::Info);
  EXPECT_EQ(logs.lines()[0].target, kTarget);
  EXPECT_EQ(logs.lines()[0].message, "action: open_mailto (help desk@example.org)");
}

TEST(OpenMailto, AMailProgramThatCannotStartIsReportedAndLogged) {
  LauncherApp a;
  a.launcher->error = "No application is registered as handling this file";
  zeph_testing::LogCapture logs;
  // Once parsed, the recipient holds a real line feed. The log has to show it as a backslash and
  // an n, or the text behind it would start a line of its own.
  EXPECT_EQ(a.error("open_mailto", R"({"to":"a@b.org\nforged","subject":"s","body":"b"})"),
            "Failed to open the mail program: No application is registered as handling this file");
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"action: open_mailto (a@b.org\\nforged)"});
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"open_mailto: no mail program could be started: No "
                                     "application is registered as handling this file"});
}

TEST(DataDir, IsTheDataDirectoryAsTextWithUndecodableBytesReplaced) {
  CommandApp a;
  EXPECT_EQ(a.ok("get_data_dir"),
            zeph_core::json::to_json_text(zeph_core::json::Value(a.data_dir().native())));
  // A lone byte E9 is é in Latin-1 but not valid UTF-8. The command puts U+FFFD, the bytes EF BF
  // BD, in its place, so the answer is valid text but no longer names the folder exactly.
  zeph_core::data_dir::set_data_dir_override(a.dir.path() / "caf\xE9");
  const auto reply = zeph_core::json::parse_value(a.ok("get_data_dir"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply->as_string(), (a.dir.path() / "caf\xEF\xBF\xBD").native());
}

TEST(LastCrash, IsReadClearedAndNullWhenMissingOrMalformed) {
  CommandApp a;
  EXPECT_EQ(a.ok("get_last_crash"), "null");
  const zeph_core::log::CrashInfo crash{"1734567890.042Z", "boom", "src/x.cpp:7", "1.1.2",
                                        std::nullopt};
  a.dir.write("data/logs/last_crash.json", zeph_core::log::crash_record_file_text(crash));
  EXPECT_EQ(a.ok("get_last_crash"),
            R"({"ts":"1734567890.042Z","message":"boom","location":"src/x.cpp:7",)"
            R"("version":"1.1.2","event_id":null})");
  EXPECT_EQ(a.ok("clear_last_crash"), "null");
  EXPECT_FALSE(fs::exists(a.logs_dir() / "last_crash.json"));
  EXPECT_EQ(a.ok("get_last_crash"), "null");
  EXPECT_EQ(a.ok("clear_last_crash"), "null");  // nothing to delete: still null

  // A record cut off in the middle counts as no record: the page gets null, not an error.
  a.dir.write("data/logs/last_crash.json", "{\"ts\":");
  EXPECT_EQ(a.ok("get_last_crash"), "null");
}

// One input takes two ways: the log line gets an escaped and shortened form, the captured event
// the original. A line feed in the code is logged as a backslash and an n, yet captured as a line
// feed.
TEST(TelemetryError, LogsTheCodeAndContextSafelyAndCapturesThemUnchanged) {
  struct Case {
    const char* name;
    std::string args;
    std::string logged;
    std::string code, ctx;
  };
  // Longer than the cap: the log shows the first 512 characters and an ellipsis, while the event
  // keeps all 600.
  const std::string long_ctx(600, 'c');
  const Case cases[] = {
      {"without a context", R"({"errorCode":"E_SCAN"})",
       "[UI] error_occurred code=E_SCAN ctx=", "E_SCAN", ""},
      {"null context", R"({"errorCode":"E_SCAN","context":null})",
       "[UI] error_occurred code=E_SCAN ctx=", "E_SCAN", ""},
      {"a line break cannot forge a line",
       R"({"errorCode":"E\n1734567890.000Z [ERROR] [fake] forged","context":"at\tview"})",
       "[UI] error_occurred code=E\\n1734567890.000Z [ERROR] [fake] forged ctx=at\\tview",
       "E\n1734567890.000Z [ERROR] [fake] forged", "at\tview"},
      {"a long context is capped", R"({"errorCode":"E","context":")" + long_ctx + "\"}",
       "[UI] error_occurred code=E ctx=" + std::string(512, 'c') + "\u2026", "E", long_ctx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherApp a;
    zeph_testing::LogCapture logs;
    EXPECT_EQ(a.ok("telemetry_error", c.args), "null");
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, Level::Error);
    EXPECT_EQ(logs.lines()[0].target, kTarget);
    EXPECT_EQ(logs.lines()[0].message, c.logged);
    const auto captured = a.analytics->captured();
    ASSERT_EQ(captured.size(), 1u);
    // False because the command itself raises this event; one passed on by telemetry_capture has
    // it true.
    EXPECT_FALSE(captured[0].from_page);
    EXPECT_EQ(captured[0].name, "error_occurred");
    EXPECT_EQ(captured[0].props,
              (zeph_app::runtime::EventProps{{"error_code", c.code}, {"ctx", c.ctx}}));
  }
}

TEST(TelemetryCapture, HandsThePagesEventOnWithoutALogLine) {
  LauncherApp a;
  zeph_testing::LogCapture logs;
  EXPECT_EQ(a.ok("telemetry_capture", R"({"event":"undo_offered"})"), "null");
  EXPECT_EQ(a.ok("telemetry_capture", R"({"event":"view","props":{"name":"review","n":"3"}})"),
            "null");
  // Property values must be texts: "3" passes, the number 3 is refused. The refused call captures
  // nothing, which is why three calls leave two events.
  EXPECT_TRUE(a.error("telemetry_capture", R"({"event":"view","props":{"n":3}})")
                  .starts_with("invalid args `props` for command `telemetry_capture`: "));
  const auto captured = a.analytics->captured();
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_TRUE(captured[0].from_page);
  EXPECT_EQ(captured[0].name, "undo_offered");
  EXPECT_TRUE(captured[0].props.empty());
  EXPECT_EQ(captured[1].props, (zeph_app::runtime::EventProps{{"name", "review"}, {"n", "3"}}));
  EXPECT_TRUE(logs.lines().empty());
}

// A log file of every level, oldest first.
constexpr const char* kLogFixture =
    "1700000000.001Z [TRACE] [app::scan_job] walking /photos\n"
    "1700000001.002Z [DEBUG] [core::cache] cache mem: evicted 3 clean entries\n"
    "1700000002.003Z [INFO] [app::commands::scan] action: cancel_scan\n"
    "not a log line\n"
    "1700000003 [INFO] [core::x] no fraction: skipped\n"
    "1700000004.004Z [WARN] [app::scan_job] Scan fell back to bulk grouping\n"
    "1700000005.005Z [ERROR] [core::decode] decode failed: bad SCAN header\n"
    "1700000006.006Z [note] [scan::module] a note without the word\n"
    "1700000007.007Z [INFO] [core::log] rescan of /photos done\n";

// `level` sets the lowest severity to show: "warn" gives warnings and errors. The upper-case
// "ERROR" is not recognized and filters nothing, so even the `note` line passes, which the
// recognized levels tried here drop.
TEST(ReadLogs, LevelKeywordAndLimitFilterTheFixtureNewestFirst) {
  struct Case {
    const char* args;
    std::vector<std::string> messages;
  };
  // The keyword is trimmed, matched without regard to case and sought in the message alone: "
  // Scan " finds `rescan` and `SCAN`, but not `walking /photos`, whose module is app::scan_job.
  // The limit counts matches from the newest on, and 0 still gives one line. The fixture line
  // without any log format and the one whose time has no fraction appear in no result.
  const Case cases[] = {
      {"{}",
       {"rescan of /photos done", "a note without the word", "decode failed: bad SCAN header",
        "Scan fell back to bulk grouping", "action: cancel_scan",
        "cache mem: evicted 3 clean entries", "walking /photos"}},
      {R"({"level":null,"keyword":null,"limit":null})",
       {"rescan of /photos done", "a note without the word", "decode failed: bad SCAN header",
        "Scan fell back to bulk grouping", "action: cancel_scan",
        "cache mem: evicted 3 clean entries", "walking /photos"}},
      {R"({"level":"error"})", {"decode failed: bad SCAN header"}},
      {R"({"level":"warn"})",
       {"decode failed: bad SCAN header", "Scan fell back to bulk grouping"}},
      {R"({"level":"info"})",
       {"rescan of /photos done", "decode failed: bad SCAN header",
        "Scan fell back to bulk grouping", "action: cancel_scan"}},
      {R"({"level":"ERROR","limit":2})", {"rescan of /photos done", "a note without the word"}},
      {R"({"keyword":"  Scan "})",
       {"rescan of /photos done", "decode failed: bad SCAN header",
        "Scan fell back to bulk grouping", "action: cancel_scan"}},
      {R"({"level":"warn","keyword":"scan","limit":1})", {"decode failed: bad SCAN header"}},
      {R"({"limit":0})", {"rescan of /photos done"}},
  };
  CommandApp a;
  a.dir.write("data/logs/zeph.log", kLogFixture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto reply = zeph_core::json::parse_value(a.ok("read_logs", c.args));
    ASSERT_TRUE(reply && reply->as_array());
    std::vector<std::string> messages;
    for (const auto& line : *reply->as_array())
      messages.push_back(*line.find("message")->as_string());
    EXPECT_EQ(messages, c.messages);
  }
  // The cases above compare messages only; this fixes a whole entry, key order included. `secs` is
  // the whole part of `ts`: 1700000005.005Z gives 1700000005.
  const auto one = a.ok("read_logs", R"({"level":"error"})");
  EXPECT_EQ(one, R"([{"ts":"1700000005.005Z","level":"ERROR","module":"core::decode",)"
                 R"("message":"decode failed: bad SCAN header","secs":1700000005}])");
}

// This app has no log file, and reading a missing log succeeds with an empty list, so an error
// here can only come from the arguments.
TEST(ReadLogs, BadArgumentsAreRefusedBeforeAnyRead) {
  CommandApp a;
  for (const char* args : {R"({"limit":-1})", R"({"limit":1.5})", R"({"limit":"3"})",
                           R"({"level":3})", R"({"keyword":true})"}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(a.error("read_logs", args).starts_with("invalid args `")) << args;
  }
}

TEST(Logs, MissingUnreadableAndClearedLogs) {
  CommandApp a;
  EXPECT_EQ(a.ok("read_logs"), "[]");  // no log folder at all
  EXPECT_EQ(a.ok("clear_logs"), "null");
  EXPECT_FALSE(fs::exists(a.logs_dir() / "zeph.log"));  // clearing creates nothing

  // One byte that is not UTF-8 fails the whole read; it is not replaced as in get_data_dir, nor is
  // the line skipped like a malformed one.
  a.dir.write("data/logs/zeph.log", "1700000000.001Z [INFO] [x] caf\xE9\n");
  EXPECT_EQ(a.error("read_logs"), "failed to read log: stream did not contain valid UTF-8");

  // Through a real file log of this folder, the clearing line is the emptied log's first line.
  zeph_testing::FileLogTap file_log(a.logs_dir());
  a.dir.write("data/logs/zeph.log.1", "rotated");
  a.dir.write("data/logs/last_crash.json", "{}");
  // The log is emptied first and the clearing logged afterwards, so exactly one line is left; in
  // the other order that line would be wiped too. The rotated log and the crash record beside it
  // must survive.
  EXPECT_EQ(a.ok("clear_logs"), "null");
  const auto reply = zeph_core::json::parse_value(a.ok("read_logs"));
  ASSERT_TRUE(reply && reply->as_array());
  ASSERT_EQ(reply->as_array()->size(), 1u);
  EXPECT_EQ(*(*reply->as_array())[0].find("message")->as_string(), "logs cleared by user");
  EXPECT_EQ(*(*reply->as_array())[0].find("level")->as_string(), "INFO");
  EXPECT_EQ(zeph_testing::read_file(a.logs_dir() / "zeph.log.1"), "rotated");
  EXPECT_EQ(zeph_testing::read_file(a.logs_dir() / "last_crash.json"), "{}");
}

TEST(SubmitCrashFeedback, FeedbackThatWasNotDeliveredAnswersWhy) {
  CommandApp a;
  ::unsetenv("ZEPH_SENTRY_DSN");  // a test build has no crash-report service
  EXPECT_EQ(a.error("submit_crash_feedback",
                    R"({"eventId":"0f8e7d6c-0000-4000-8000-000000000001","name":null,)"
                    R"("comment":"It crashed when I opened the review."})"),
            "crash feedback not sent: no crash-report service is configured");
  ::setenv("ZEPH_SENTRY_DSN", "https://key@127.0.0.1", 1);  // no project: nothing is sent
  // An empty event id passes the argument check, being a text; the failure comes from the sending
  // step, and only its prefix is fixed here.
  EXPECT_TRUE(a.error("submit_crash_feedback", R"({"eventId":"","comment":"x"})")
                  .starts_with("crash feedback not sent: "));
}

// Arguments are read one after the other and the first bad one is named: with both values null,
// only `eventId` is reported. The last call lacks `name` and `email` too, but they are optional,
// so `comment` is refused.
TEST(SubmitCrashFeedback, ArgumentsAreCheckedInOrderBeforeAnythingIsSent) {
  CommandApp a;
  EXPECT_TRUE(a.error("submit_crash_feedback", R"({"eventId":null,"comment":null})")
                  .starts_with("invalid args `eventId` for command `submit_crash_feedback`: "));
  EXPECT_TRUE(a.error("submit_crash_feedback", R"({"eventId":"e","email":7,"comment":"c"})")
                  .starts_with("invalid args `email` for command `submit_crash_feedback`: "));
  EXPECT_TRUE(a.error("submit_crash_feedback", R"({"eventId":"e"})")
                  .starts_with("invalid args `comment` for command `submit_crash_feedback`: "));
}

}  // namespace
