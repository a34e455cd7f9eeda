// The synchronous commands whose work is the shell's own, through the dispatcher.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "data_dir/data_dir.h"
#include "json/value.h"
#include "ops/registry.h"
#include "search/cancel.h"
#include "testing/app_fakes.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

namespace commands = zeph_app::commands;
namespace json = zeph_core::json;
using zeph_app::AppHandle;
using zeph_core::log::Level;

// A handle over a temporary data folder with no services managed. Each test adds the registry,
// analytics, window or transfer service it needs, which also lets it check the answer given before
// that service is there.
struct App {
  // Declared before app so that the folder outlives the handle: members are destroyed in reverse
  // order.
  zeph_testing::TempDir dir;
  AppHandle app{zeph_app::runtime::AppOptions{1, {}}};

  App() { zeph_core::data_dir::set_data_dir_override(dir.path()); }

  // Runs a sync command; it has answered when dispatch returns.
  commands::Answer call(std::string_view name, std::string args = "{}") {
    zeph_testing::ReplyProbe probe;
    EXPECT_TRUE(commands::dispatch_command(app, name, commands::Payload::text(std::move(args)),
                                           "main", probe.handle()));
    // Must be asked before wait(), which would hide an answer that came late.
    EXPECT_TRUE(probe.answered()) << name << " answered after dispatch returned";
    return probe.wait();
  }
  // Returns the text even when the command failed, so the caller's comparison shows the error as
  // well.
  std::string ok(std::string_view name, std::string args = "{}") {
    const commands::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
};

TEST(SyncCommands, VersionIsTheProductVersion) {
  App a;
  // The answer is JSON, hence the inner quotes. The number is fixed here and has to change
  // together with the product version.
  EXPECT_EQ(a.ok("get_app_version"), R"("1.1.2")");
}

TEST(SyncCommands, EngineCatalogueIsTheEightStrategiesWithOnlyQualityAiDefault) {
  App a;
  const auto list = json::parse_value(a.ok("list_best_engines"));
  ASSERT_TRUE(list);
  // Order counts, since row i of the answer is compared with entry i. The strategy name cannot be
  // derived from the id: sharpness_fft goes with SharpnessFftHighFreq.
  const char* expected[][2] = {
      {"quality_ai", "QualityAI"},
      {"preserve_original", "PreserveOriginal"},
      {"sharpness_combined", "SharpnessCombined"},
      {"sharpness_laplacian", "SharpnessLaplacian"},
      {"sharpness_tenengrad", "SharpnessTenengrad"},
      {"sharpness_fft", "SharpnessFftHighFreq"},
      {"group_medoid", "GroupMedoid"},
      {"largest_file", "LargestFile"},
  };
  const auto& rows = *list->as_array();
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(*rows[i].find("id")->as_string(), expected[i][0]);
    EXPECT_EQ(*rows[i].find("strategy")->as_string(), expected[i][1]);
    EXPECT_EQ(*rows[i].find("default")->as_bool(), i == 0);
  }
  // One row is compared as whole text, which also fixes the order of the keys and the wording
  // shown for it.
  EXPECT_EQ(json::to_json_text(rows[0]),
            R"x({"id":"quality_ai","name":"AI quality (composite)","desc":"Tile-peak sharpness + )x"
            R"x(exposure quality (most comprehensive, recommended)","strategy":"QualityAI",)x"
            R"x("default":true})x");
}

TEST(SyncCommands, OpsStatusIsTheSnapshotOfTheManagedRegistry) {
  App a;
  // Without a managed registry the command fails with this text; it does not answer an empty list.
  EXPECT_EQ(a.call("ops_status").text,
            "state not managed for field `ops` on command `ops_status`. You must call "
            "`.manage()` before using this command");
  std::uint64_t now = 10;
  // The clock reads now by reference. It stays at 10, which is the ts_ms expected in the snapshot.
  auto ops = std::make_shared<zeph_app::ops::OpRegistry>([&] { return now; });
  a.app.manage(ops);
  EXPECT_EQ(a.ok("ops_status"), "[]");
  // Held in a named variable through the next call, because the snapshot is expected to show the
  // operation still running.
  auto guard = zeph_app::ops::op_begin(*ops, "scan-10-0000", "scan", "walk");
  EXPECT_EQ(a.ok("ops_status"),
            R"([{"job_id":"scan-10-0000","op":"scan","status":"running","stage":"walk",)"
            R"("ts_ms":10,"done":0,"total":0,"reclaimable_bytes":0,"detail":""}])");
}

TEST(SyncCommands, CancelScanLogsAndRaisesTheFlagWithNoScanRunning) {
  App a;
  // The flag lives outside App, so one left raised by an earlier test would make the check below
  // pass by itself.
  zeph_core::search::reset_cancel();
  zeph_testing::LogCapture logs;
  EXPECT_EQ(a.ok("cancel_scan"), "null");
  EXPECT_TRUE(zeph_core::search::is_cancel_requested());
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].target, "zeph_app::commands::scan");
  EXPECT_EQ(lines[0].message, "action: cancel_scan");
}

TEST(SyncCommands, KeepChangedLogsAndCapturesWhenAnalyticsIsThere) {
  App a;
  zeph_testing::LogCapture logs;
  EXPECT_EQ(a.ok("track_keep_changed"), "null");  // no analytics: nothing recorded
  auto analytics = std::make_shared<zeph_testing::RecordingAnalytics>();
  a.app.manage<zeph_app::runtime::Analytics>(analytics);
  EXPECT_EQ(a.ok("track_keep_changed"), "null");
  const auto captured = analytics->captured();
  // Two calls but one capture: the first ran before analytics was managed. Both are logged, as the
  // check of the messages below shows.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_FALSE(captured[0].from_page);
  EXPECT_EQ(captured[0].name, "keep_changed");
  EXPECT_TRUE(captured[0].props.empty());
  EXPECT_EQ(logs.messages(Level::Info),
            (std::vector<std::string>{"action: keep_changed", "action: keep_changed"}));
  EXPECT_EQ(logs.lines()[0].target, "zeph_app::commands::library");
}

// Each case runs its commands in order on a fresh handle and compares the full list of requests
// the window received, questions included.
TEST(SyncCommands, WindowCommandsActOnMainAndMaximizeToggles) {
  struct Case {
    std::vector<const char*> commands;
    bool question_fails;
    std::vector<std::string> requests;
  };
  // Maximize asks the window for its state first. In the first case the second call finds it
  // maximized and so sends unmaximize. In the second case the question fails, which counts as not
  // maximized, so maximize is still sent.
  const Case cases[] = {
      {{"window_maximize", "window_maximize"},
       false,
       {"is_maximized", "maximize", "is_maximized", "unmaximize"}},
      {{"window_maximize"}, true, {"is_maximized", "maximize"}},
      {{"window_minimize", "window_close", "open_devtools"},
       false,
       {"minimize", "close", "open_devtools"}},
  };
  for (const Case& c : cases) {
    App a;
    auto window = std::make_shared<zeph_testing::FakeWindow>();
    window->question_fails = c.question_fails;
    a.app.set_window("main", window);
    // A second window makes the commands pick "main" by its label and not merely take the only one
    // there.
    a.app.set_window("other", std::make_shared<zeph_testing::FakeWindow>());
    for (const char* name : c.commands) EXPECT_EQ(a.ok(name), "null");
    EXPECT_EQ(window->requests, c.requests);
  }
}

TEST(SyncCommands, WindowCommandsWithoutAMainWindowDoNothing) {
  App a;
  zeph_testing::LogCapture logs;
  for (const char* name : {"window_minimize", "window_maximize", "window_close", "open_devtools"})
    EXPECT_EQ(a.ok(name), "null");
  // A missing window is not even logged, and the commands still answer null.
  EXPECT_TRUE(logs.lines().empty());
}

TEST(SyncCommands, CacheInfoDescribesTheHashCacheOfTheDataFolder) {
  App a;
  const auto info = json::parse_value(a.ok("cache_info"));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info->find("cache_dir")->as_string(), (a.dir.path() / "cache" / "hashes").string());
  // Fixed on purpose as a plain number: a new version of the hash algorithm fails here until this
  // line is changed too.
  EXPECT_EQ(*info->find("hash_algo_version")->as_u64(), 5u);
}

TEST(SyncCommands, StartTransferServerAppliesItsDefaults) {
  App a;
  EXPECT_EQ(a.call("get_transfer_info").text,
            "state not managed for field `state` on command `get_transfer_info`. You must call "
            "`.manage()` before using this command");
  auto transfer = std::make_shared<zeph_testing::FakeTransfer>();
  a.app.manage<zeph_app::runtime::TransferService>(transfer);

  EXPECT_EQ(a.ok("stop_transfer_server"), "null");  // none running
  // With no arguments the port is 8765 and the inbox is a folder named inbox inside the data
  // folder.
  EXPECT_EQ(a.ok("start_transfer_server"),
            fmt::format(R"({{"url":"http://127.0.0.1:8765/","token":"TOKEN","port":8765,)"
                        R"("inbox":"{}","running":true,"qr":null}})",
                        (a.dir.path() / "inbox").string()));
  // A copy taken while the server runs, because stopping changes the fake's state. The stop
  // command answers the details from before the stop, still with running true, while the service
  // itself already says false.
  const zeph_core::model::TransferInfo started = transfer->state;
  EXPECT_EQ(a.ok("get_transfer_info"), json::to_json(started));
  EXPECT_EQ(a.ok("stop_transfer_server"), json::to_json(started));
  EXPECT_FALSE(transfer->state.running);

  // Given values replace both defaults, and the space in the path arrives unchanged.
  a.ok("start_transfer_server", R"({"inbox": "/tmp/phone in", "port": 9000})");
  EXPECT_EQ(transfer->state.inbox, "/tmp/phone in");
  EXPECT_EQ(transfer->state.port, 9000);

  // The service's own error text becomes the answer, with nothing added.
  transfer->start_error = "port 9000 is taken";
  const commands::Answer failed = a.call("start_transfer_server", R"({"port": 9000})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "port 9000 is taken");
}

TEST(SyncCommands, APanickingBodyIsAnsweredAndTheNextCallWorks) {
  App a;
  // A table of its own lets the test add a body that throws, which the real commands should not
  // have to offer.
  commands::CommandTable table;
  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // void.
  table.add_sync("explode_now", commands::kNoInject, commands::args<>(),
                 [](commands::SyncCall&) -> int { throw std::runtime_error("bad state"); });
  table.add_sync("fine_again", commands::kNoInject, commands::args<>(),
                 [](commands::SyncCall&) { return 1; });
  zeph_testing::ReplyProbe boom;
  ASSERT_TRUE(commands::dispatch_command(table, a.app, "explode_now", {}, "main", boom.handle()));
  // The caller gets the fixed text, not the exception's "bad state".
  EXPECT_EQ(boom.wait().text, commands::kNoReplyText);
  zeph_testing::ReplyProbe next;
  // Uses the same table and handle as the failed call, to show that neither was left unusable.
  ASSERT_TRUE(commands::dispatch_command(table, a.app, "fine_again", {}, "main", next.handle()));
  EXPECT_EQ(next.wait().text, "1");
}

}  // namespace
