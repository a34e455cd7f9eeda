// The scan commands over a fake scan job and a fake or real sessions store: which settings a
// scan gets, one scan at a time, what is stored and what is answered.
#include "commands/scan.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "model/scan_output.h"
#include "sessions/store.h"
#include "testing/command_app.h"
#include "testing/log_capture.h"

namespace {

namespace commands = zeph_app::commands;
using zeph_core::config::Config;
using zeph_core::log::Level;
using zeph_core::model::ScanOutput;
namespace pl = zeph_core::pipeline;
using JobResult = std::expected<ScanOutput, pl::PipelineError>;
using zeph_testing::CommandApp;
using zeph_testing::read_file;
using zeph_testing::ReplyProbe;

// A result of two photos in one group.
ScanOutput two_photo_result(std::string folder) {
  ScanOutput out;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    zeph_core::model::PhotoFile p;
    p.path = folder + "/" + name;
    p.size = 1000;
    p.extension = "jpg";
    out.files.push_back(p);
  }
  zeph_core::model::SimilarityGroup g;
  g.photos = out.files;
  g.reclaimable_bytes = 1000;
  g.algo = "blake3";
  out.groups.push_back(g);
  out.file_count = 2;
  out.group_count = 1;
  out.session_id = "set by the job, replaced by the command";
  return out;
}

// The scan job and the sessions store as a test sees them: what each was given, a job that
// can be held until released, and the answers both give.
struct FakeSteps {
  struct Run {
    std::string folder;
    Config config;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  int running = 0;
  std::vector<Run> runs;
  std::function<JobResult(const std::string&)> job = [](const std::string& folder) {
    return two_photo_result(folder);
  };
  std::vector<std::pair<std::string, std::string>> saved;  // folder, payload
  std::optional<std::string> save_error;
  bool real_store = false;
  std::function<void()> while_saving = [] {};
  std::thread::id job_thread, save_thread;

  commands::ScanSteps steps(const std::shared_ptr<FakeSteps>& self) {
    commands::ScanSteps s;
    s.run_job = [self](zeph_app::AppHandle&, const std::string& folder, const Config& config) {
      std::unique_lock lock(self->mu);
      self->runs.push_back({folder, config});
      self->job_thread = std::this_thread::get_id();
      ++self->running;
      self->cv.notify_all();
      self->cv.wait(lock, [&] { return !self->hold; });
      --self->running;
      lock.unlock();
      return self->job(folder);
    };
    const auto real = commands::ScanSteps::real().save_session;
    s.save_session = [self, real](std::string_view folder, const ScanOutput& out,
                                  std::string_view payload) -> std::expected<void, std::string> {
      self->while_saving();
      {
        std::lock_guard lock(self->mu);
        self->saved.emplace_back(std::string(folder), std::string(payload));
        self->save_thread = std::this_thread::get_id();
        if (self->save_error) return std::unexpected(*self->save_error);
      }
      if (self->real_store) return real(folder, out, payload);
      return {};
    };
    return s;
  }

  void wait_running(int n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return running >= n; }));
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

struct ScanApp : CommandApp {
  std::shared_ptr<FakeSteps> fake = std::make_shared<FakeSteps>();
  std::string folder = (dir / "photos").native();

  ScanApp() {
    app.manage(std::make_shared<commands::ScanSteps>(fake->steps(fake)));
    // The settings file lives under this test's own config home.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  std::filesystem::path settings_file() const { return zeph_core::config::settings_file_path(); }
  std::string scan_args(std::string_view config_member = "") const {
    return fmt::format(R"({{"folder": "{}"{}}})", folder, config_member);
  }
};

TEST(ScanFolder, ChoosesTheSettingsBeforeAnythingElse) {
  struct Case {
    const char* name;
    std::string config_member;            // appended to the arguments
    std::optional<std::string> settings;  // the settings file's text, when there is one
    std::string error_prefix;             // the answer when refused
    std::uint32_t keep_count = 1;         // what the job was given
    bool warns = false;
  };
  const Case cases[] = {
      {"absent, no settings file", "", std::nullopt, "", 1},
      {"null counts as absent", R"(, "configJson": null)", R"({"keep_count": 4})", "", 4},
      {"absent reads the file", "", R"({"keep_count": 3})", "", 3},
      {"an empty object is every default", R"(, "configJson": "{}")", R"({"keep_count": 3})", "",
       1},
      {"the page's settings win", R"(, "configJson": "{\"keep_count\": 2}")",
       R"({"keep_count": 3})", "", 2},
      {"a broken file scans with the defaults", "", "{\"keep_count\": ", "", 1, true},
      {"an empty text counts as sent", R"(, "configJson": "")", std::nullopt, "invalid config: "},
      {"text after the record", R"(, "configJson": "{} x")", std::nullopt, "invalid config: "},
      {"a wrong member type", R"(, "configJson": "{\"keep_count\": \"two\"}")", std::nullopt,
       "invalid config: "},
      {"not a text at all", R"(, "configJson": {})", std::nullopt,
       "invalid args `configJson` for command `scan_folder`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanApp a;
    if (c.settings) a.dir.write("config/Varnel.tidewright.cleaner/config.json", *c.settings);
    zeph_testing::LogCapture logs;
    const auto answer = a.call("scan_folder", a.scan_args(c.config_member));
    if (!c.error_prefix.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.text.starts_with(c.error_prefix)) << answer.text;
      EXPECT_TRUE(a.fake->runs.empty());
      EXPECT_TRUE(logs.lines().empty());
      EXPECT_FALSE(a.ops->scan_running().load());
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_EQ(a.fake->runs.size(), 1u);
    EXPECT_EQ(a.fake->runs[0].folder, a.folder);
    EXPECT_EQ(a.fake->runs[0].config.keep_count, c.keep_count);
    const auto warnings = logs.messages(Level::Warn);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(std::regex_match(
          warnings[0], std::regex("config load failed \\(failed to parse config: .+\\) — "
                                  "scanning with defaults, file left untouched")))
          << warnings[0];
      EXPECT_EQ(read_file(a.settings_file()), *c.settings);
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    }
    EXPECT_FALSE(std::filesystem::exists(a.settings_file()) && !c.settings)
        << "a scan never writes the settings file";
  }
}

TEST(ScanFolder, OneScanAtATimeAndTheFlagIsFreeAfterwards) {
  ScanApp a;
  a.fake->hold = true;
  ReplyProbe first;
  a.start("scan_folder", a.scan_args(), first);
  a.fake->wait_running(1);

  const auto second = a.call("scan_folder", a.scan_args());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "A scan is already running. Please wait for it to finish.");
  EXPECT_EQ(second.kind, commands::ErrorKind::Busy);
  // A settings text that does not read is answered as such, running scan or not.
  const auto bad = a.call("scan_folder", a.scan_args(R"(, "configJson": "")"));
  EXPECT_TRUE(bad.text.starts_with("invalid config: ")) << bad.text;
  EXPECT_EQ(bad.kind, commands::ErrorKind::None);
  EXPECT_TRUE(a.ops->scan_running().load());

  a.fake->release();
  EXPECT_TRUE(first.wait().ok);
  EXPECT_FALSE(a.ops->scan_running().load());
  EXPECT_TRUE(a.call("scan_folder", a.scan_args()).ok);
  EXPECT_EQ(a.fake->runs.size(), 2u);
}

TEST(ScanFolder, TheStoredSessionAndTheReplyAreOneText) {
  ScanApp a;
  const auto answer = a.call("scan_folder", a.scan_args());
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_EQ(a.fake->saved.size(), 1u);
  EXPECT_EQ(a.fake->saved[0].first, a.folder);
  EXPECT_EQ(a.fake->saved[0].second, answer.text);
  auto reply = zeph_core::model::parse_scan_output_json(answer.text);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->session_id, zeph_core::sessions::folder_key(a.folder));
  ScanOutput expected = two_photo_result(a.folder);
  expected.session_id = reply->session_id;
  EXPECT_EQ(*reply, expected) << "every other member as the job gave it";
}

// A result of `photos` photos, every one also in a group of two: about a kilobyte of text each.
ScanOutput many_photo_result(const std::string& folder, int photos) {
  ScanOutput out;
  for (int i = 0; i < photos; ++i) {
    zeph_core::model::PhotoFile p;
    p.path = fmt::format("{}/album/photo_{:05}.jpg", folder, i);
    p.size = 1000 + static_cast<std::uint64_t>(i);
    p.extension = "jpg";
    out.files.push_back(p);
    if (i % 2 == 1) {
      zeph_core::model::SimilarityGroup g;
      g.photos = {out.files[out.files.size() - 2], p};
      g.algo = "blake3";
      out.groups.push_back(std::move(g));
    }
  }
  out.file_count = out.files.size();
  out.group_count = out.groups.size();
  return out;
}

TEST(ScanFolder, TheResultIsWrittenAndStoredOnTheThreadThatBuiltIt) {
  ScanApp a;
  ASSERT_TRUE(a.call("scan_folder", a.scan_args()).ok);
  ASSERT_EQ(a.fake->saved.size(), 1u);
  EXPECT_EQ(a.fake->save_thread, a.fake->job_thread);
}

// The session's store takes a while for a big library: the reply goes to the page meanwhile,
// all but the session id, which the store decides; a big result goes out in parts while its
// text is still being written.
TEST(ScanFolder, TheReplyGoesOutWhileTheSessionIsStoredAndEndsWithWhatTheStoreDecided) {
  for (const int photos : {0, 4000}) {
    for (const bool store_fails : {false, true}) {
      ScanApp a;
      if (photos > 0)
        a.fake->job = [&](const std::string& f) { return many_photo_result(f, photos); };
      if (store_fails) a.fake->save_error = "sessions db: disk I/O error";
      zeph_testing::ReplyProbe probe;
      int parts_while_saving = -1;
      a.fake->while_saving = [&] { parts_while_saving = probe.parts(); };
      a.start("scan_folder", a.scan_args(), probe);
      const auto answer = probe.wait();
      ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
      // Some megabytes of text: parts as it was written, then the rest; a small one in one part.
      if (photos > 0) {
        EXPECT_GE(parts_while_saving, 3) << "store fails: " << store_fails;
      } else {
        EXPECT_EQ(parts_while_saving, 1) << "store fails: " << store_fails;
      }
      // The same text as answered in one piece.
      ScanOutput expected =
          photos > 0 ? many_photo_result(a.folder, photos) : two_photo_result(a.folder);
      expected.session_id = store_fails ? "" : zeph_core::sessions::folder_key(a.folder);
      EXPECT_EQ(answer.text, zeph_core::model::serialize_scan_output(expected));
    }
  }
}

TEST(ScanFolder, AFailedStoreStillAnswersTheResultWithoutASessionId) {
  ScanApp a;
  a.fake->save_error = "sessions db: disk I/O error";
  zeph_testing::LogCapture logs;
  const auto answer = a.call("scan_folder", a.scan_args());
  ASSERT_TRUE(answer.ok) << answer.text;
  auto reply = zeph_core::model::parse_scan_output_json(answer.text);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->session_id, "");
  EXPECT_EQ(reply->file_count, 2u);
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{
                "session save failed (results still usable): sessions db: disk I/O error"});
  EXPECT_EQ(logs.lines()[0].target, "zeph_app::commands::scan");
}

TEST(ScanFolder, ACancelledScanStoresNothingAndTheEarlierSessionStays) {
  ScanApp a;
  a.fake->real_store = true;
  ASSERT_TRUE(a.call("scan_folder", a.scan_args()).ok);
  const auto before = zeph_core::sessions::list_scan_session_rows();
  ASSERT_TRUE(before && before->size() == 1u);

  a.fake->job = [](const std::string&) -> JobResult { return std::unexpected(pl::Cancelled{}); };
  const auto cancelled = a.call("scan_folder", a.scan_args());
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "scan cancelled");
  EXPECT_EQ(cancelled.kind, commands::ErrorKind::Cancelled);
  EXPECT_EQ(a.fake->saved.size(), 1u) << "no second store";
  EXPECT_FALSE(a.ops->scan_running().load());

  const auto listed = a.call("list_scan_sessions");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.text, zeph_core::json::to_json(*before));
  auto stored = zeph_core::sessions::read_scan_session(zeph_core::sessions::folder_key(a.folder));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->output.file_count, 2u);
}

TEST(ScanFolder, JobErrorsAndFailedTasksFreeTheFlagAndStoreNothing) {
  struct Case {
    const char* name;
    std::function<JobResult(const std::string&)> job;
    std::string pattern;
  };
  const Case cases[] = {
      {"the engine's panic, caught by the job",
       [](const std::string&) -> JobResult {
         return std::unexpected(pl::Failed{"engine panic during scan: boom"});
       },
       "engine panic during scan: boom"},
      {"a failure of the job's own",
       [](const std::string&) -> JobResult {
         return std::unexpected(pl::Failed{"folder not found: /nowhere"});
       },
       "folder not found: /nowhere"},
      // The kind comes from the job's error type: a failure's text never makes it a cancel.
      {"a failure whose text reads as a cancel",
       [](const std::string&) -> JobResult {
         return std::unexpected(pl::Failed{"scan cancelled"});
       },
       "scan cancelled"},
      {"an exception out of the job",
       [](const std::string&) -> JobResult { throw std::runtime_error("out of memory"); },
       R"(scan task failed: task \d+ panicked with message "out of memory")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanApp a;
    a.fake->job = c.job;
    const auto answer = a.call("scan_folder", a.scan_args());
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(std::regex_match(answer.text, std::regex(c.pattern))) << answer.text;
    EXPECT_EQ(answer.kind, commands::ErrorKind::None);
    EXPECT_TRUE(a.fake->saved.empty());
    EXPECT_FALSE(a.ops->scan_running().load());
  }
}

// Returns once the runtime has run every task queued before: each of its threads takes one
// of ours, and ours wait until all of them run.
void drain_runtime(zeph_app::AppHandle& app) {
  auto& runtime = app.runtime();
  const std::size_t threads = runtime.threads();
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  auto finished = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < threads; ++i)
    runtime.post([started, finished, threads] {
      started->fetch_add(1);
      while (started->load() < threads) std::this_thread::yield();
      finished->fetch_add(1);
    });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished->load() < threads && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(finished->load(), threads);
}

// A scan that panics after it freed the flag is told of its end after a new scan took the
// flag: the flag stays with the new scan, so no other scan and no cache clear runs beside it.
TEST(ScanFolder, APanicAfterTheFlagWasFreedLeavesItWithTheNextScan) {
  ScanApp a;
  struct Release {
    FakeSteps& steps;
    ~Release() { steps.release(); }  // also when an expectation fails
  } release{*a.fake};
  ReplyProbe second;
  std::atomic<int> saves{0};
  a.fake->while_saving = [&] {
    if (saves.fetch_add(1) > 0) return;
    // The first scan has freed the flag and stores its session: a second scan takes the flag
    // and runs ...
    {
      std::lock_guard lock(a.fake->mu);
      a.fake->hold = true;
    }
    a.start("scan_folder", a.scan_args(), second);
    a.fake->wait_running(1);
    // ... when the first one panics.
    throw std::runtime_error("disk gone");
  };
  EXPECT_FALSE(a.call("scan_folder", a.scan_args()).ok);
  // The first scan's thread is done with it, and its end has been handled on the runtime.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (a.app.blocking().idle_threads() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  drain_runtime(a.app);

  ASSERT_TRUE(a.ops->scan_running().load()) << "the second scan still runs";
  EXPECT_EQ(a.error("clear_cache", R"({"scope": "thumbs"})"),
            "cannot clear the cache while a scan is running");
  EXPECT_EQ(a.error("scan_folder", a.scan_args()),
            "A scan is already running. Please wait for it to finish.");
  a.fake->release();
  EXPECT_TRUE(second.wait().ok);
  EXPECT_FALSE(a.ops->scan_running().load());
  EXPECT_EQ(a.fake->runs.size(), 2u);
}

TEST(ScanInbox, ScansTheInboxWithTheSettingsFile) {
  ScanApp a;
  a.dir.write("config/Varnel.tidewright.cleaner/config.json", R"({"keep_count": 5})");
  auto transfer = std::make_shared<zeph_testing::FakeTransfer>();
  transfer->state.running = true;
  transfer->state.inbox = (a.dir / "inbox").native();
  a.app.manage<zeph_app::runtime::TransferService>(transfer);
  const auto answer = a.call("scan_inbox", R"({"configJson": "{\"keep_count\": 2}"})");
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_EQ(a.fake->runs.size(), 1u);
  EXPECT_EQ(a.fake->runs[0].folder, transfer->state.inbox);
  EXPECT_EQ(a.fake->runs[0].config.keep_count, 5u) << "never the page's settings";
  EXPECT_EQ(a.fake->saved[0].first, transfer->state.inbox);
}

}  // namespace
