// The settings and cache commands through the dispatcher.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/db.h"
#include "cache/session_state.h"
#include "commands/scan.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "json/codec.h"
#include "json/value.h"
#include "ops/registry.h"
#include "telemetry_state/telemetry_state.h"
#include "testing/command_app.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph_core::log::Level;
using zeph_testing::CommandApp;
using zeph_testing::read_file;

// Sends the settings and cache commands through the dispatcher of a CommandApp and checks the
// reply, the log lines and the files left on disk. Telemetry gives the app a state whose sink
// records events in a list, so a test can see what a save delivered. FilledCaches lays out cache
// files of known sizes, which makes the number of bytes a clear frees predictable. The last tests
// turn on the scan flag in the OpRegistry, which a clear and a scan both take and which keeps them
// apart.
constexpr std::string_view kTarget = "zeph_app::commands::config_cmd";

std::string defaults_json() {
  return zeph_core::json::to_json(zeph_core::config::default_config());
}

TEST(LoadConfig, AnUnreadableFileGivesTheDefaultsWithOneWarningAndIsLeftAlone) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no settings file
    bool defaults;
    bool warns;
  };
  // A missing file gives the defaults silently, while one bad member, such as the string "three"
  // for a number, discards the whole file and not just that member.
  const Case cases[] = {
      {"no file", nullptr, true, false},
      {"invalid JSON", "{\"keep_count\": 3,", true, true},
      {"a member of the wrong type", R"({"keep_count": "three"})", true, true},
      {"a valid file", R"({"keep_count": 3})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp a;
    if (c.file) a.dir.write("config/Varnel.tidewright.cleaner/config.json", c.file);
    zeph_testing::LogCapture logs;
    const auto reply = zeph_core::json::parse_value(a.ok("load_config"));
    ASSERT_TRUE(reply);
    if (c.defaults) {
      EXPECT_EQ(zeph_core::json::to_json_text(*reply), defaults_json());
    } else {
      EXPECT_EQ(*reply->find("keep_count")->as_u64(), 3u);
    }
    const auto warnings = logs.messages(Level::Warn);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("failed to load config, using defaults: failed to "))
          << warnings[0];
      EXPECT_EQ(logs.lines()[0].target, kTarget);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    if (c.file) {
      // Byte for byte the same: loading must not write the defaults over a file it could not read.
      EXPECT_EQ(read_file(a.config_file()), c.file);
    }
  }
}

// Only a missing file goes without a word: a settings path the program cannot look at gives
// the defaults with the warning, so the user learns why their settings are gone.
TEST(LoadConfig, APathThatCannotBeLookedAtWarnsToo) {
  struct Case {
    const char* name;
    void (*make)(const CommandApp&);
    const char* reason;
  };
  // In the first case a path component is a file; in the second the link's relative target
  // resolves beside the link, so config.json points at itself. The reasons are the system's own
  // error texts.
  const Case cases[] = {
      {"the settings folder is a file",
       [](const CommandApp& a) { a.dir.write("config/Varnel.tidewright.cleaner", "x"); },
       "Not a directory"},
      {"a link loop",
       [](const CommandApp& a) {
         fs::create_directories(a.config_file().parent_path());
         fs::create_symlink("config.json", a.config_file());
       },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp a;
    c.make(a);
    zeph_testing::LogCapture logs;
    EXPECT_EQ(a.ok("load_config"), defaults_json());
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{
                  std::string("failed to load config, using defaults: failed to read config: ") +
                  c.reason});
  }
}

// A telemetry state whose events are counted instead of sent.
struct Telemetry {
  // Shared with the sink lambda below, which holds copies of both pointers: the state is handed to
  // the app too, so the sink may still run after this struct is gone.
  std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<zeph_app::telemetry_state::TelemetryState> state;

  explicit Telemetry(CommandApp& a) {
    // Cleared before a save can start the clients, so that values set on the machine cannot reach
    // them.
    for (const char* name : {"ZEPH_SENTRY_DSN", "ZEPH_POSTHOG_KEY", "ZEPH_POSTHOG_HOST"})
      ::unsetenv(name);
    state = std::make_shared<zeph_app::telemetry_state::TelemetryState>(
        a.data_dir() / "telemetry.jsonl",
        zeph_core::telemetry::EventContext{"anon", "1.1.2", "linux"},
        [sent = sent, mu = mu](std::string_view name, const zeph_core::telemetry::EventProps& props,
                               const zeph_core::telemetry::EventContext&) {
          std::lock_guard lock(*mu);
          std::string line(name);
          // Gives one line per event, such as settings_saved telemetry_enabled=true, the form the
          // tests compare with.
          for (const auto& [key, value] : props) line += " " + key + "=" + value;
          sent->push_back(std::move(line));
        });
    // save_config looks the state up in the app and skips the switch when there is none, so it
    // must be managed before the first save.
    zeph_app::telemetry_state::manage_telemetry_state(a.app, state);
  }
  std::vector<std::string> delivered() {
    // Delivery happens apart from the command's reply, so the queue is flushed, for at most ten
    // seconds, before the list is copied under the lock.
    EXPECT_TRUE(state->flush(10s));
    std::lock_guard lock(*mu);
    return *sent;
  }
};

std::string config_with_telemetry(bool on) {
  // For true this gives {"config":{"keep_count":2,"telemetry_enabled":true}}; the command accepts
  // a record with the other members left out.
  return std::string(R"({"config":{"keep_count":2,"telemetry_enabled":)") +
         (on ? "true" : "false") + "}}";
}

TEST(SaveConfig, SwitchesTelemetryCapturesWithTheNewSwitchAndWritesTheFile) {
  CommandApp a{CommandApp::events_only};
  Telemetry telemetry(a);
  zeph_testing::LogCapture logs;

  EXPECT_EQ(a.ok("save_config", config_with_telemetry(true)), "null");
  EXPECT_TRUE(telemetry.state->enabled());
  // Enabling records the event (delivered before the switch goes off again: an event still
  // queued when the user opts out is not sent).
  EXPECT_EQ(telemetry.delivered(),
            std::vector<std::string>{"settings_saved telemetry_enabled=true"});
  EXPECT_EQ(a.ok("save_config", config_with_telemetry(false)), "null");
  EXPECT_FALSE(telemetry.state->enabled());

  // Disabling drops its own event, the switch being already off.
  EXPECT_EQ(telemetry.delivered(),
            std::vector<std::string>{"settings_saved telemetry_enabled=true"});
  // Enabling started the clients (none configured in a test build); disabling did not.
  EXPECT_EQ(
      logs.messages(Level::Info),
      (std::vector<std::string>{"action: save_config", "cloud-telemetry: sentry off (no DSN)",
                                "cloud-telemetry: posthog off (no key)", "action: save_config"}));
  EXPECT_EQ(logs.lines()[0].target, kTarget);
  const auto saved = zeph_core::json::parse_value(read_file(a.config_file()));
  ASSERT_TRUE(saved) << "the folder was created and the file written";
  EXPECT_EQ(*saved->find("keep_count")->as_u64(), 2u);
  EXPECT_EQ(*saved->find("telemetry_enabled")->as_bool(), false);
}

TEST(SaveConfig, AFailedWriteAnswersItsTextAndTheTelemetrySwitchAndEventStick) {
  struct Case {
    const char* name;
    const char* error_prefix;
    void (*block)(CommandApp&);
  };
  // The first case puts a file where the folder must be created, the second a folder at the file's
  // own path, so the save gets one step further before it fails.
  const Case cases[] = {
      {"the configuration folder is a file", "failed to create config dir: ",
       [](CommandApp& a) { a.dir.write("config/Varnel.tidewright.cleaner", "not a folder"); }},
      {"the settings file is a folder",
       "failed to write config: ", [](CommandApp& a) { fs::create_directories(a.config_file()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp a{CommandApp::events_only};
    Telemetry telemetry(a);
    c.block(a);
    const std::string error = a.error("save_config", config_with_telemetry(true));
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // The body sets the switch and captures the event before it writes, so neither is undone by
    // the failed write.
    EXPECT_TRUE(telemetry.state->enabled());
    EXPECT_EQ(telemetry.delivered().size(), 1u);
  }
}

TEST(SaveConfig, WithoutATelemetryStateItStillSavesAndCapturesNothing) {
  CommandApp a;
  auto& analytics = a.analytics;
  EXPECT_EQ(a.ok("save_config", config_with_telemetry(true)), "null");
  ASSERT_EQ(analytics->captured().size(), 1u);  // the seam got the event; nothing else ran
  EXPECT_TRUE(fs::exists(a.config_file()));
  EXPECT_TRUE(a.error("save_config", R"({"config":[]})").starts_with("invalid args `config`"));
}

TEST(CacheStats, ReportsTheRegistrysStateBytesAndZerosWithoutAHashCache) {
  CommandApp a{CommandApp::events_only};
  zeph_core::cache::set_cache_dir(std::nullopt);
  // An events_only app has no OpRegistry until the test manages one, and cache_stats injects it,
  // so the call fails before its body.
  EXPECT_TRUE(a.error("cache_stats").starts_with("state not managed for field `ops`"));
  auto ops = std::make_shared<zeph_app::ops::OpRegistry>();
  a.app.manage(ops);
  ops->state_bytes().store(123456);
  // With no hash cache folder and a fresh data directory each figure is zero except the one taken
  // from the registry.
  EXPECT_EQ(a.ok("cache_stats"),
            R"({"hashes":0,"phashes":0,"scores":0,"blakes":0,"db_size":0,"wal_size":0,)"
            R"("leftover_bins":0,"meta_index_size":0,"decode_cache_entries":0,)"
            R"("decode_cache_bytes":0,"scan_session_bytes":123456})");
}

// The data directory with a hash cache, a metadata index and two previews.
struct FilledCaches {
  // Must stay first: the members below are initialised in declaration order, and they build on it
  // directly or through hashes.
  CommandApp a;
  std::shared_ptr<zeph_app::ops::OpRegistry> ops = a.ops;
  fs::path hashes = a.data_dir() / "cache" / "hashes";
  // The metadata index counts as part of the hash side: the scope hash removes it together with
  // the database files. Three files of 100 bytes make 300.
  std::vector<fs::path> hash_side{hashes / "zeph-cache.db", hashes / "zeph-cache.db-wal",
                                  a.data_dir() / "cache" / "meta_index.json"};
  std::vector<fs::path> previews{a.data_dir() / "cache" / "thumbs" / "a.webp",
                                 a.data_dir() / "cache" / "thumbs" / "b.webp"};

  FilledCaches() {
    fs::create_directories(hashes);
    zeph_core::cache::set_cache_dir(hashes);
    for (const auto& p : hash_side) put(p, 100);
    for (const auto& p : previews) put(p, 10);
  }
  static void put(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the full size is on disk before
    // a clear adds up the bytes. The content is filler, not a real database.
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }
  std::size_t left(const std::vector<fs::path>& files) const {
    std::size_t n = 0;
    for (const auto& p : files) n += fs::exists(p) ? 1 : 0;
    return n;
  }
};

TEST(ClearCache, OnlyTheThreeExactScopesClearAndEveryAskIsLoggedFirst) {
  struct Case {
    std::string scope;
    const char* reply;  // the bytes freed, or the error text
    bool ok;
    std::size_t hash_left, previews_left;
  };
  // A refused scope is quoted unchanged, hence the double space for " hash" and for the empty
  // text. The successful replies add up the file sizes: 3 x 100 = 300, 2 x 10 = 20, and 320 for
  // both.
  const Case cases[] = {
      {"Hash", "invalid clear_cache scope: Hash (hash|thumbs|all)", false, 3, 2},
      {" hash", "invalid clear_cache scope:  hash (hash|thumbs|all)", false, 3, 2},
      {"", "invalid clear_cache scope:  (hash|thumbs|all)", false, 3, 2},
      {"hash", "300", true, 0, 2},
      {"thumbs", "20", true, 3, 0},
      {"all", "320", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    FilledCaches f;
    zeph_testing::LogCapture logs;
    const auto answer = f.a.call("clear_cache", R"({"scope":")" + c.scope + "\"}");
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.reply);
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines()[0].level, Level::Warn);
    EXPECT_EQ(logs.lines()[0].target, kTarget);
    EXPECT_EQ(logs.lines()[0].message, "action: clear_cache(scope=" + c.scope + ")");
    EXPECT_EQ(f.left(f.hash_side), c.hash_left);
    EXPECT_EQ(f.left(f.previews), c.previews_left);
  }
}

TEST(ClearCache, IsRefusedWhileAScanRunsAndDeletesNothing) {
  FilledCaches f;
  // Stands in for a running scan by raising the flag that a scan holds.
  f.ops->scan_running().store(true);
  EXPECT_EQ(f.a.error("clear_cache", R"({"scope":"all"})"),
            "cannot clear the cache while a scan is running");
  EXPECT_EQ(f.left(f.hash_side), 3u);
  EXPECT_EQ(f.left(f.previews), 2u);
  f.ops->scan_running().store(false);
  EXPECT_EQ(f.a.ok("clear_cache", R"({"scope":"all"})"), "320");
}

// The clear takes the scan flag as a scan does: a scan asked for while the clear deletes is
// refused as while another scan runs, and runs once the clear is done.
TEST(ClearCache, AndAScanNeverRunTogether) {
  FilledCaches f;
  auto scans = std::make_shared<std::atomic<int>>(0);
  zeph_app::commands::ScanSteps steps;
  // Replaces the scan job with one that counts its runs and returns an empty result at once; the
  // lambda shares ownership of the counter, so it is valid on whichever thread runs it.
  steps.run_job = [scans](zeph_app::AppHandle&, const std::string&,
                          const zeph_core::config::Config&) {
    ++*scans;
    return std::expected<zeph_core::model::ScanOutput, zeph_core::pipeline::PipelineError>(
        zeph_core::model::ScanOutput{});
  };
  steps.save_session = [](std::string_view, const zeph_core::model::ScanOutput&, std::string_view) {
    return std::expected<void, std::string>();
  };
  f.a.app.manage(std::make_shared<zeph_app::commands::ScanSteps>(steps));
  const std::string scan_args =
      R"({"folder": ")" + (f.a.dir / "photos").native() + R"(", "configJson": "{}"})";

  // Declared outside the block below, because its answer can arrive only after the lock taken
  // there is released.
  zeph_testing::ReplyProbe clear;
  {
    // The clear stops at its first step, ending the cache session, until this is released.
    auto held = zeph_core::cache::session_slot().lock();
    // Starts without waiting: call would block here, as the clear cannot finish while this thread
    // holds the session lock.
    f.a.start("clear_cache", R"({"scope":"all"})", clear);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The flag is raised on a blocking pool thread at some moment after the start, so it is
    // polled, with a deadline against a hang.
    while (!f.ops->scan_running().load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(f.ops->scan_running().load()) << "the clear holds the flag while it works";
    EXPECT_EQ(f.a.error("scan_folder", scan_args),
              "A scan is already running. Please wait for it to finish.");
    EXPECT_EQ(scans->load(), 0);
    EXPECT_FALSE(clear.answered());
  }
  const auto cleared = clear.wait();
  EXPECT_TRUE(cleared.ok) << cleared.text;
  EXPECT_EQ(cleared.text, "320");
  // The flag has to be down by the time the reply arrives, or the scan asked for next would be
  // refused.
  EXPECT_FALSE(f.ops->scan_running().load());
  (void)f.a.ok("scan_folder", scan_args);
  EXPECT_EQ(scans->load(), 1);
}

}  // namespace
