// The delete and restore commands over an in-memory trash, the keep overrides and the
// strategy trials over the results database, and the exports.
#include "commands/library.h"

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "action/moves.h"
#include "action/restore_log.h"
#include "data_dir/data_dir.h"
#include "json/codec.h"
#include "log/crash.h"
#include "log/hook.h"
#include "log/panic.h"
#include "model/op_entry.h"
#include "model/replies.h"
#include "pipeline/db.h"
#include "preview/entry.h"
#include "preview/load.h"
#include "testing/command_app.h"
#include "testing/fake_trash.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_core::model::OpEntry;
using zeph_testing::CommandApp;
using zeph_testing::FakeTrash;
using zeph_testing::read_file;

// A command app whose trash is the in-memory one, so that a test can make moves fail and read what
// was moved or restored. The base is built first, which is why the members here can already use
// its folder.
struct LibraryApp : CommandApp {
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
  // The scan root that the tests pass as "roots". Only the path is formed here; the folder comes
  // into being when photo() writes the first file in it.
  std::string root = (dir / "photos").native();

  // Registered under the interface type because that is what the commands ask the app for. Without
  // this they would fall back to the user's real trash.
  LibraryApp() { app.manage<zeph_core::action::Trash>(trash); }

  // A file under the root.
  std::string photo(std::string_view name, std::string_view bytes = "jpeg bytes") {
    return dir.write(fmt::format("photos/{}", name), bytes).native();
  }
  // Asks through the ops_status command, so the test sees what the UI would see. A reply that does
  // not decode throws and fails the test, instead of passing for an empty list.
  std::vector<OpEntry> ops_status() {
    auto listed = zeph_core::json::from_json<std::vector<OpEntry>>(call("ops_status").text);
    if (!listed) throw std::runtime_error(listed.error());
    return *listed;
  }
};

// Leaves the quoting and escaping to the JSON codec, so the result can be set into an argument
// object as it stands.
std::string json_list(const std::vector<std::string>& texts) {
  return zeph_core::json::to_json(texts);
}

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa". The needles used below cannot overlap themselves, so for them this is the
// plain number of occurrences.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// Decodes the list of operations that an ops_changed event carries. The payload is dereferenced
// without a check, so the event passed in must have one.
std::vector<OpEntry> ops_of(const zeph_core::json::Value& event) {
  auto ops = zeph_core::json::from_value<std::vector<OpEntry>>(*event.find("payload"));
  if (!ops) throw std::runtime_error(ops.error());
  return *ops;
}

// The refusal stands before the analytics event, the registry entry and the move, so none of them
// may leave a trace. A check moved further down in the command would show up here as an event, an
// operation or a moved file.
TEST(DeleteToTrash, PathsWithoutRootsAreRefusedBeforeAnythingStarts) {
  // The key left out, null and an empty array have to be refused alike. Each text brings its own
  // leading comma, so it can be appended after "confirm", and the empty one still gives valid
  // JSON.
  for (const char* roots : {"", R"(, "roots": null)", R"(, "roots": [])"}) {
    SCOPED_TRACE(roots);
    LibraryApp a;
    const std::string p = a.photo("a.jpg");
    zeph_testing::LogCapture logs;
    const auto answer = a.call("delete_to_trash",
                               fmt::format(R"({{"paths": ["{}"], "confirm": true{}}})", p, roots));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "delete refused: missing scan roots (scope check)");
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{
                  "action: delete_to_trash (1 files, confirm=true, 0 scan root(s))"});
    EXPECT_EQ(logs.messages(Level::Error),
              std::vector<std::string>{"delete refused: UI supplied no scan roots for 1 path(s)"});
    EXPECT_EQ(logs.lines()[0].target, "zeph_app::commands::library");
    EXPECT_TRUE(a.ops_status().empty());
    EXPECT_TRUE(a.sink->events().empty());
    EXPECT_TRUE(a.analytics->captured().empty());
    EXPECT_TRUE(a.trash->moved.empty());
    EXPECT_TRUE(fs::exists(p));
  }
}

// Runs the requests that get past the check on missing roots, including those the move itself
// refuses. Each must leave one settled operation, two ops_changed events and one analytics event,
// so the UI never keeps an operation that hangs as running.
TEST(DeleteToTrash, EachRequestEndsAsASettledOperation) {
  struct Case {
    const char* name;
    bool paths;   // one photo under the root, else none
    bool inside;  // the photo is under the given root
    bool confirm;
    bool roots;
    std::string answer;
    std::string status;
    std::string detail;
    std::size_t progress_events;
  };
  // The first row passes without roots only because it has no paths. The last row leaves its
  // answer and detail empty, as the expected text contains the photo's path, which is known only
  // after the app has made its folder.
  const Case cases[] = {
      {"nothing to move", false, true, true, false, R"({"deleted":0,"failed":[]})", "done",
       "0 files → trash", 0},
      {"one photo", true, true, true, true, R"({"deleted":1,"failed":[]})", "done",
       "1 files → trash", 1},
      {"not confirmed", true, true, false, true, "delete refused: not confirmed", "failed",
       "delete refused: not confirmed", 0},
      {"outside the root", true, false, true, true, "", "failed", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp a;
    // The other folder lies beside the root in the same temporary folder, so the file does exist
    // and is refused for its place alone.
    const std::string p =
        c.inside ? a.photo("a.jpg") : a.dir.write("elsewhere/a.jpg", "x").native();
    const std::string args =
        fmt::format(R"({{"paths": {}, "confirm": {}{}}})",
                    json_list(c.paths ? std::vector{p} : std::vector<std::string>{}), c.confirm,
                    c.roots ? fmt::format(R"(, "roots": ["{}"])", a.root) : "");
    const auto answer = a.call("delete_to_trash", args);
    std::string want = c.answer, detail = c.detail;
    // An empty answer marks the row whose text is built here. Answer and detail are the same text
    // because the command rejects with the error it settled the operation with.
    if (want.empty())
      want = detail =
          fmt::format("delete refused: 1 of 1 path(s) are outside the scanned folder\n  {}", p);
    EXPECT_EQ(answer.ok, c.status == "done");
    EXPECT_EQ(answer.text, want);

    const auto ops = a.ops_status();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].job_id.starts_with("delete-")) << ops[0].job_id;
    EXPECT_EQ(ops[0].op, "delete");
    EXPECT_EQ(ops[0].status, c.status);
    EXPECT_EQ(ops[0].detail, detail);
    const auto kinds = a.event_kinds();
    // A request refused by the move reports no progress, since the refusal comes before the first
    // path; one photo moved gives one event.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "delete_progress"), c.progress_events);
    // One is sent when the operation begins and one when it is settled, whether it ended as done
    // or as failed.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ops_changed"), 2);
    const auto captured = a.analytics->captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "photos_deleted");
    // The number of paths asked for, so the refused rows with a photo also report "1".
    EXPECT_EQ(captured[0].props, (zeph_app::runtime::EventProps{{"files", c.paths ? "1" : "0"}}));
  }
}

// Follows one delete through its events, its registry entry and its manifest, with a failure in
// the middle. The failing path must neither stop the third one nor turn the answer into an error.
TEST(DeleteToTrash, ThreePathsOneFailingInTheirOrder) {
  LibraryApp a;
  const std::vector<std::string> paths{a.photo("1.jpg", "one"), a.photo("2.jpg", "two"),
                                       a.photo("3.jpg", "three")};
  // The second of three fails, so the test can tell a move that skips the failure from one that
  // stops at it.
  a.trash->fail_paths.insert(paths[1]);
  zeph_testing::LogCapture logs;
  const auto answer =
      a.call("delete_to_trash", fmt::format(R"({{"paths": {}, "confirm": true, "roots": ["{}"]}})",
                                            json_list(paths), a.root));
  ASSERT_TRUE(answer.ok) << answer.text;
  // The failed path is named in a successful answer; the caller has to read "failed" to learn that
  // something stayed behind.
  EXPECT_EQ(answer.text, fmt::format(R"({{"deleted":2,"failed":["{}"]}})", paths[1]));
  EXPECT_EQ(a.trash->moved, (std::vector<std::string>{paths[0], paths[2]}));
  EXPECT_EQ(logs.messages(Level::Warn)[0],
            "action: delete_to_trash (3 files, confirm=true, 1 scan root(s))");

  const auto events = a.events();
  // One ops_changed at the start, one delete_progress for each of the three paths, and one
  // ops_changed at the end: 1 + 3 + 1 = 5.
  ASSERT_EQ(events.size(), 5u);
  const auto begun = ops_of(events[0]);
  ASSERT_EQ(begun.size(), 1u);
  const std::string op_id = begun[0].job_id;
  EXPECT_EQ(begun[0].status, "running");
  EXPECT_EQ(begun[0].stage, "moving");
  // Progress counts the paths dealt with, not those moved. The second event therefore says 2 of 3
  // although that path failed, and the last one reaches 3 of 3.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(*events[i].find("kind")->as_string(), "delete_progress");
    EXPECT_EQ(zeph_core::json::to_json(*events[i].find("payload")),
              fmt::format(R"({{"done":{},"total":3}})", i));
  }
  const auto settled = ops_of(events[4]);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].job_id, op_id);
  EXPECT_EQ(settled[0].status, "done");
  EXPECT_EQ(settled[0].detail, "2 files → trash");
  // The entry keeps the last progress, so done is 3 while the detail speaks of 2 files. It also
  // shows that counts written by the worker reach the copy of the registry used for settling.
  EXPECT_EQ(settled[0].done, 3u);
  EXPECT_EQ(settled[0].total, 3u);

  // The manifest is named after the operation and carries its id.
  const auto manifest = zeph_core::json::parse_value(
      read_file(a.dir / "data/manifests" / ("delete-" + op_id + ".json")));
  // The operation's id begins with "delete-" itself, so the file name read above carries that
  // prefix twice.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest->find("batch_id")->as_string(), op_id);
  // Two of the three paths: the one that failed to move is not listed among the deleted.
  EXPECT_EQ(manifest->find("deleted")->as_array()->size(), 2u);
}

// A fault in the middle of a move must end in an error reply, a log line, a crash record, a report
// and a settled operation, and must not take the app down. It is raised in three forms, since the
// guard has to catch more than the program's own panics.
TEST(DeleteToTrash, APanicInTheMoveIsReportedAsAnEngineError) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string message;
  };
  // The last row throws a value that is no exception object and has no message, so the fixed text
  // has to stand in for it.
  const Case cases[] = {
      {"a panic", [] { zeph::panic("disk on fire"); }, "disk on fire"},
      {"an exception", [] { throw std::runtime_error("bad alloc in trash"); },
       "bad alloc in trash"},
      {"something without a text", [] { throw 42; }, "unknown panic payload"},
  };
  // The panic hook with its crash record in a folder of this test's own, whatever ran before.
  zeph_testing::TempDir logs_home;
  // The folder belongs to an object declared outside the loop, so it is still there when the later
  // cases write their crash records.
  const fs::path logs_dir = logs_home / "logs";
  fs::create_directories(logs_dir);
  zeph_core::log::set_crash_log_dir(logs_dir);
  zeph_core::log::install_panic_hook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp a;
    // Removes the record of the case before. Otherwise the check further down could find that one
    // and pass although this case wrote none.
    fs::remove(logs_dir / "last_crash.json");
    auto crash = std::make_shared<zeph_testing::FakeCrashReports>();
    a.app.manage<zeph_app::runtime::CrashReports>(crash);
    const std::vector<std::string> paths{a.photo("1.jpg"), a.photo("2.jpg")};
    // The fake calls this before it moves a path, so the first photo is moved and the fault
    // strikes at the second. The callback refers to this iteration's paths and case, and is not
    // used beyond it.
    a.trash->before_move = [&](const std::string& p) {
      if (p == paths[1]) c.fault();
    };
    zeph_testing::LogCapture logs;

    const auto answer = a.call("delete_to_trash",
                               fmt::format(R"({{"paths": {}, "confirm": true, "roots": ["{}"]}})",
                                           json_list(paths), a.root));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "engine panic during delete: " + c.message);

    const auto errors = logs.messages(Level::Error);
    // Exactly two, in this order: the panic hook writes its line at the moment of the fault, and
    // the command adds its own once the outcome has come back to it.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("PANIC: ")) << "the panic hook ran first: " << errors[0];
    EXPECT_EQ(errors[1], "delete engine panic (caught by M-066 guard): " + c.message);
    const auto record = zeph_core::log::read_last_crash(logs_dir);
    ASSERT_TRUE(record.has_value()) << "the crash record is written";
    // One report for one fault: the hook's work must not lead to a second one beside that of the
    // command.
    ASSERT_EQ(crash->sent().size(), 1u);
    EXPECT_EQ(crash->sent()[0].code, "engine_panic");
    EXPECT_EQ(crash->sent()[0].location, "delete_to_trash");

    const auto events = a.events();
    // The single delete_progress belongs to the first photo, as the second never got as far as
    // being counted. The engine_error comes before the last ops_changed because the outcome is
    // turned into a result before the operation is settled.
    ASSERT_EQ(a.event_kinds(), (std::vector<std::string>{"ops_changed", "delete_progress",
                                                         "engine_error", "ops_changed"}));
    const auto* payload = events[2].find("payload");
    EXPECT_EQ(*payload->find("code")->as_string(), "engine_panic");
    // The event carries the bare message, while the reply and the operation's detail put "engine
    // panic during delete: " before it.
    EXPECT_EQ(*payload->find("message")->as_string(), c.message);
    EXPECT_EQ(*payload->find("location")->as_string(), "delete_to_trash");
    const auto settled = ops_of(events[3]);
    EXPECT_EQ(settled[0].status, "failed");
    EXPECT_EQ(settled[0].detail, answer.text);
    // The photo moved before the fault stays undoable.
    EXPECT_EQ(a.call("list_action_history").text.find(paths[0]) != std::string::npos, true);
  }
}

// A restore must follow the recorded moves rather than whatever the trash holds for a path. Two
// rows therefore put an item of the user's own there, which the restore has to leave alone.
TEST(TrashRestore, AnswersTheRestoreItself) {
  struct Case {
    const char* name;
    bool purged;
    bool emptied;  // then the user trashed a later file of the path
    bool occupied;
    std::string answer;  // {} stands for the path
    bool ok;
  };
  // In the first row the trash does hold an item of that path, yet without a recorded move the
  // answer is an error. In the third the recorded item is gone and the later one must not be taken
  // in its place.
  const Case cases[] = {
      {"not moved by a purge", false, false, false, "file not in system trash: {}", false},
      {"put back", true, false, false, "null", true},
      {"its item emptied from the trash", true, true, false,
       "the moved file is no longer in the trash: {}", false},
      {"its place is taken", true, false, true, "restore failed: File exists", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryApp a;
    const std::string p = a.photo("a.jpg");
    if (c.purged) {
      ASSERT_TRUE(
          a.call("delete_to_trash",
                 fmt::format(R"({{"paths": ["{}"], "confirm": true, "roots": ["{}"]}})", p, a.root))
              .ok);
    }
    // Taken after the purge, which sends events of its own, so that the comparison at the end
    // covers the restore alone.
    const std::size_t events = a.sink->events().size();
    fs::remove(p);  // the in-memory trash leaves it in place
    // There has been a single purge of one photo, so the front item is the one it recorded.
    if (c.emptied) a.trash->purge(a.trash->items.front().stored);
    if (!c.purged || c.emptied) a.trash->add_item(p);  // the user's own
    // Writes a new file at the original path, which the restore must not overwrite.
    if (c.occupied) a.photo("a.jpg", "newcomer");
    zeph_testing::LogCapture logs;
    const auto answer = a.call("trash_restore", fmt::format(R"({{"originalPath": "{}"}})", p));
    EXPECT_EQ(answer.ok, c.ok);
    // The pattern is known only at run time, hence fmt::runtime. A row without a placeholder, such
    // as "null", ignores the path that is passed along.
    EXPECT_EQ(answer.text, fmt::format(fmt::runtime(c.answer), p));
    EXPECT_EQ(logs.messages(Level::Info),
              std::vector<std::string>{"action: trash_restore（" + p + "）"});
    EXPECT_EQ(a.trash->restored.size(), c.ok ? 1u : 0u);
    if (c.occupied) {
      EXPECT_EQ(read_file(p), "newcomer");
      // A restore that fails must not use up the item, or the photo could no longer be brought
      // back after the newcomer is moved away.
      EXPECT_EQ(a.trash->items.size(), 1u) << "the trashed file stays in the trash";
    }
    EXPECT_EQ(a.sink->events().size(), events) << "a restore sends no event";
  }
}

// The restores keep one ledger of the moves, and it never answers from what it read before:
// another window's Undo and a purge made since are both seen.
TEST(TrashRestore, KeepsItsLedgerOfMovesAndSeesWhatChangedSince) {
  LibraryApp a;
  const std::vector<std::string> paths{a.photo("a.jpg"), a.photo("b.jpg")};
  // Deletes through the command, so that a manifest is recorded, and then removes the files by
  // hand. A failed ASSERT in here leaves only this lambda, not the test.
  const auto purge = [&](const std::vector<std::string>& these) {
    ASSERT_TRUE(a.call("delete_to_trash",
                       fmt::format(R"({{"paths": {}, "confirm": true, "roots": ["{}"]}})",
                                   json_list(these), a.root))
                    .ok);
    for (const auto& p : these) fs::remove(p);  // the in-memory trash leaves them in place
  };
  // Gives back the reply text, where "null" means the file was restored and anything else is the
  // error.
  const auto restore = [&](const std::string& p) {
    return a.call("trash_restore", fmt::format(R"({{"originalPath": "{}"}})", p)).text;
  };
  purge(paths);
  // A purge does not need the ledger and must not create it; that is left to the first restore.
  EXPECT_EQ(a.app.state<zeph_core::action::MoveLedger>(), nullptr);
  EXPECT_EQ(restore(paths[0]), "null");
  const auto ledger = a.app.state<zeph_core::action::MoveLedger>();
  ASSERT_NE(ledger, nullptr) << "kept from the first restore on";

  const fs::path data = zeph_core::data_dir::data_dir();
  const auto moves = zeph_core::action::recorded_moves(data);
  // Both photos were moved by one purge, so the two entries share a batch and the id may be taken
  // from either of them.
  ASSERT_EQ(moves.size(), 2u);
  // Written straight to the data folder, past the app's ledger, which has already read the history
  // by now. A ledger that relied on that reading would put the photo back a second time.
  zeph_core::action::note_restored(data, paths[1], moves[0].batch_id);  // another window
  EXPECT_EQ(restore(paths[1]), "file not in system trash: " + paths[1]);

  const std::string c = a.photo("c.jpg");
  // A purge made after the ledger's first reading, which the next restore has to find as well.
  purge({c});
  EXPECT_EQ(restore(c), "null");
  // The second path is missing because its restore was refused: the note from outside counted,
  // although this app's trash had not given the item back.
  EXPECT_EQ(a.trash->restored, (std::vector<std::string>{paths[0], c}));
  EXPECT_EQ(a.app.state<zeph_core::action::MoveLedger>(), ledger) << "the same ledger";
}

// ---- keep overrides and strategy trials ---------------------------------------------------

zeph_core::model::PhotoFile scored_photo(std::string path, std::optional<float> composite) {
  zeph_core::model::PhotoFile p;
  p.path = std::move(path);
  // Size and extension are the same for every row, since these tests tell the photos apart by path
  // and score only.
  p.size = 100;
  p.extension = "jpg";
  p.composite_score = composite;
  return p;
}

// The photos rows of a scan with these composite scores.
void store_scan(const std::vector<zeph_core::model::PhotoFile>& photos) {
  // A failed ASSERT returns from this helper only. The test is marked as failed, but the caller
  // goes on with an empty table.
  ASSERT_TRUE(zeph_core::pipeline::write_pipeline_results(zeph_core::data_dir::results_db_path(),
                                                          photos, {})
                  .has_value());
}

// "path=override" for every photos row, in path order ("null" when not set).
std::string overrides_stored() {
  auto conn = zeph_core::pipeline::open_pipeline_db(zeph_core::data_dir::results_db_path());
  if (!conn) return conn.error();
  // An unset override is turned into the text "null", so it can be told from a stored 0, which
  // means drop.
  auto st = conn->prepare("SELECT path, ifnull(user_override, 'null') FROM photos ORDER BY path");
  std::string out;
  // A statement that could not be prepared gives an empty string. As the expected texts all name
  // two rows, that shows up as a mismatch. Each row ends in a space, and so do the expected texts.
  while (st && st->step() == zeph_core::db::StepResult::Row)
    out += fmt::format("{}={} ", st->column_text(0), st->column_text(1));
  return out;
}

// One malformed pair must refuse the whole list. The arguments are decoded before the command's
// body runs, so nothing is logged by it and no override is stored.
TEST(SetUserOverrides, RecordsAllPairsOrNone) {
  struct Case {
    const char* name;
    std::string overrides;
    std::string answer;  // "null" or the start of the refusal
    std::string stored;
    bool stage_line;
  };
  // An override for a path without a row succeeds, but neither adds a row nor touches the others.
  // In the stored text 1 stands for keep and 0 for drop. The last two rows differ from a valid
  // pair in length and in type.
  const Case cases[] = {
      {"an empty list", "[]", "null", "/a.jpg=null /b.jpg=null ", false},
      {"keep and drop", R"([["/a.jpg", true], ["/b.jpg", false]])", "null", "/a.jpg=1 /b.jpg=0 ",
       true},
      {"paths never scanned", R"([["/c.jpg", true]])", "null", "/a.jpg=null /b.jpg=null ", true},
      {"a pair of three", R"([["/a.jpg", true, 1]])",
       "invalid args `overrides` for command `set_user_overrides`: ", "/a.jpg=null /b.jpg=null ",
       false},
      {"a keep flag as a number", R"([["/a.jpg", 1]])",
       "invalid args `overrides` for command `set_user_overrides`: ", "/a.jpg=null /b.jpg=null ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandApp a;
    store_scan({scored_photo("/a.jpg", 1), scored_photo("/b.jpg", 2)});
    zeph_testing::LogCapture logs;
    const auto answer = a.call("set_user_overrides", R"({"overrides": )" + c.overrides + "}");
    // Only the start is compared, as a refusal goes on with the decoder's own wording. For the
    // successful rows that start is the whole reply, "null".
    EXPECT_TRUE(answer.text.starts_with(c.answer)) << answer.text;
    EXPECT_EQ(overrides_stored(), c.stored);
    EXPECT_EQ(logs.contains("pipeline.stage6: batch user overrides"), c.stage_line);
    // The body logs as its first step, so its line is there exactly when the arguments could be
    // decoded.
    EXPECT_EQ(logs.contains("engine: set_user_overrides n="), answer.ok);
  }
}

TEST(SetUserOverrides, CreatesTheResultsDatabaseAndReportsItsFaults) {
  CommandApp a;
  ASSERT_FALSE(fs::exists(zeph_core::data_dir::results_db_path()));
  zeph_testing::LogCapture logs;
  EXPECT_EQ(a.call("set_user_overrides", R"({"overrides": []})").text, "null");
  EXPECT_TRUE(fs::exists(zeph_core::data_dir::results_db_path()));
  EXPECT_EQ(logs.messages(Level::Info), std::vector<std::string>{"engine: set_user_overrides n=0"});

  // A folder where the database should be is set aside, and the choice is stored afresh.
  CommandApp b;
  // The inner folder makes sure that the folder in the database's place is not empty, so removing
  // it as an empty one would not be enough.
  fs::create_directories(zeph_core::data_dir::results_db_path() / "inner");
  EXPECT_EQ(b.call("set_user_overrides", R"({"overrides": [["/a.jpg", true]]})").text, "null");
  EXPECT_TRUE(fs::is_regular_file(zeph_core::data_dir::results_db_path()));

  // A file where the database's folder should be: the database's own text, nothing written.
  CommandApp c;
  const auto folder = zeph_core::data_dir::results_db_path().parent_path();
  // Clears away whatever the app has put there, then makes sure the parent exists, since opening a
  // file for writing does not create folders.
  fs::remove_all(folder);
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  const auto answer = c.call("set_user_overrides", R"({"overrides": [["/a.jpg", true]]})");
  EXPECT_FALSE(answer.ok);
  // The wording belongs to the database layer and is not pinned down; it only has to be there.
  EXPECT_FALSE(answer.text.empty());
}

// Compares whole replies, so order, scores and the recommended photo are checked together. Stored
// scores and file-based strategies settle ties differently: among equal stored scores the later
// photo is recommended, while the medoid fallback takes the first of the largest files.
TEST(TryDiffEngine, ScoresAndRecommendsByTheChosenStrategy) {
  CommandApp a;
  // Plain letters, not images: they differ in size but cannot be decoded, which is why the
  // sharpness and medoid rows expect no score.
  const std::string big = a.dir.write("p/big.jpg", std::string(3000, 'x')).native();
  const std::string small = a.dir.write("p/small.jpg", std::string(1000, 'x')).native();
  const std::string also_big = a.dir.write("p/also_big.jpg", std::string(3000, 'y')).native();
  const std::string missing = (a.dir / "p/missing.jpg").native();
  // These paths exist only in the database. The quality_ai rows can still rank them, which shows
  // that the files themselves are not read.
  store_scan({scored_photo("/s/one.jpg", 40), scored_photo("/s/two.jpg", 70),
              scored_photo("/s/three.jpg", 70), scored_photo("/s/none.jpg", std::nullopt)});

  struct Case {
    const char* name;
    std::vector<std::string> photos;
    std::string engine;
    std::string answer;
  };
  // In the stored tie, two and three both have 70 and keep their input order, yet three is
  // recommended as the later one. When the best path is given twice, both copies are marked, so
  // the recommendation goes by path and not by position. The medoid row has no scores, so the
  // input order stays, and big wins over also_big at 3000 bytes each.
  const Case cases[] = {
      {"unknown id in other letter case", {big}, "Quality_AI", "unknown engine: Quality_AI"},
      {"empty id", {big}, "", "unknown engine: "},
      {"no photos", {}, "sharpness_combined", "[]"},
      {"no photos, stored scores", {}, "quality_ai", "[]"},
      {"stored scores: a tie goes to the later photo",
       {"/s/one.jpg", "/s/two.jpg", "/s/none.jpg", "/s/three.jpg"},
       "quality_ai",
       R"([{"path":"/s/two.jpg","score":70.0,"recommended":false},)"
       R"({"path":"/s/three.jpg","score":70.0,"recommended":true},)"
       R"({"path":"/s/one.jpg","score":40.0,"recommended":false},)"
       R"({"path":"/s/none.jpg","score":null,"recommended":false}])"},
      {"stored scores: the best path twice is marked twice",
       {"/s/two.jpg", "/s/one.jpg", "/s/two.jpg"},
       "quality_ai",
       R"([{"path":"/s/two.jpg","score":70.0,"recommended":true},)"
       R"({"path":"/s/two.jpg","score":70.0,"recommended":true},)"
       R"({"path":"/s/one.jpg","score":40.0,"recommended":false}])"},
      {"never scanned: nothing scored, none recommended",
       {"/x/b.jpg", "/x/a.jpg"},
       "quality_ai",
       R"([{"path":"/x/b.jpg","score":null,"recommended":false},)"
       R"({"path":"/x/a.jpg","score":null,"recommended":false}])"},
      {"largest file: a missing file scores 0",
       {missing, small, big},
       "largest_file",
       fmt::format(R"([{{"path":"{}","score":3000.0,"recommended":true}},)"
                   R"({{"path":"{}","score":1000.0,"recommended":false}},)"
                   R"({{"path":"{}","score":0.0,"recommended":false}}])",
                   big, small, missing)},
      {"one photo is the one kept",
       {small},
       "sharpness_laplacian",
       fmt::format(R"([{{"path":"{}","score":null,"recommended":true}}])", small)},
      {"medoid without any hash: the first largest file",
       {small, big, also_big},
       "group_medoid",
       fmt::format(R"([{{"path":"{}","score":null,"recommended":false}},)"
                   R"({{"path":"{}","score":null,"recommended":true}},)"
                   R"({{"path":"{}","score":null,"recommended":false}}])",
                   small, big, also_big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeph_testing::LogCapture logs;
    const auto answer =
        a.call("try_diff_engine",
               fmt::format(R"({{"photos": {}, "engineId": "{}"}})", json_list(c.photos), c.engine));
    EXPECT_EQ(answer.text, c.answer);
    // Whether a row should succeed is read from its expected text, so an unknown id needs no
    // column of its own.
    EXPECT_EQ(answer.ok, !c.answer.starts_with("unknown engine"));
    if (answer.ok) {
      EXPECT_EQ(logs.messages(Level::Info),
                std::vector<std::string>{fmt::format("engine: try_diff_engine id={} ({} photos)",
                                                     c.engine, c.photos.size())});
    } else {
      // An unknown id is turned away before the command logs, so there must be no line of any
      // level.
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

// ---- exports --------------------------------------------------------------------------------

// Exports land in "home/Downloads" of the test's folder.
fs::path home_downloads(const zeph_testing::TempDir& dir) {
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
  ::unsetenv("USERPROFILE");
  // The variables set above hold for the whole process, and this helper does not put them back, so
  // a later test that exports has to call it again for its own folder.
  fs::create_directories(dir / "home/Downloads");
  return dir / "home/Downloads";
}

struct ExportApp : CommandApp {
  // Initialised after the base, whose folder it needs, and before the test body, so the
  // environment is in place when the first export runs.
  fs::path downloads = home_downloads(dir);
};

// One group of two photos that are never written to disk, so the exports using it work from the
// request alone. The reclaimable 20 bytes are the size of the second photo.
const char* kOneGroup =
    R"([{"photos": [{"path": "/p/a.jpg", "size": 10, "modified_secs": 0, "extension": "jpg"},)"
    R"({"path": "/p/b.jpg", "size": 20, "modified_secs": 0, "extension": "jpg"}],)"
    R"("reclaimable_bytes": 20, "auto_marked": false, "algo": "blake3"}])";

// The flag decides on the last three columns, and leaving it out or passing null counts as true.
// The event is captured before the work starts, so the failing row expects it as well.
TEST(ExportCsv, TheGpsColumnsUnlessTurnedOffAndTheEventEitherWay) {
  struct Case {
    const char* name;
    std::string flag;  // appended to the arguments
    bool gps;
    bool writable;
  };
  const Case cases[] = {
      {"absent", "", true, true},
      {"null", R"(, "includeGps": null)", true, true},
      {"off", R"(, "includeGps": false)", false, true},
      {"a write that fails", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportApp a;
    // A home that is a file: no Downloads folder can be made in it.
    if (!c.writable) ::setenv("HOME", a.dir.write("gone", "").c_str(), 1);
    zeph_testing::LogCapture logs;
    const auto answer = a.call(
        "export_csv", fmt::format(R"({{"groups": {}, "keepSets": [[0]]{}}})", kOneGroup, c.flag));
    // Logged before the export begins, with the flag already resolved: an absent or null one shows
    // as true.
    EXPECT_EQ(logs.messages(Level::Info)[0],
              fmt::format("action: export_csv (1 groups, include_gps={})", c.gps));
    const auto captured = a.analytics->captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "export_csv");
    EXPECT_EQ(captured[0].props, (zeph_app::runtime::EventProps{{"groups", "1"}}));
    if (!c.writable) {
      EXPECT_FALSE(answer.ok);
      // The error names a path below the file that stands in for the home folder, which shows that
      // the Downloads folder was looked for there.
      EXPECT_TRUE(answer.text.starts_with("write failed " + (a.dir / "gone").native()))
          << answer.text;
      // A failed export has no file to read, so the checks on its contents are skipped.
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    auto path = zeph_core::json::from_json<std::string>(answer.text);
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), a.downloads);
    const std::string header = c.gps ? "group,keep,to_delete,size_bytes,place,keep_gps,delete_gps"
                                     : "group,keep,to_delete,size_bytes";
    // The file opens with the three bytes of the UTF-8 byte order mark, by which spreadsheet
    // programs recognise the encoding. The newline after the header makes sure that no further
    // column follows.
    EXPECT_TRUE(read_file(*path).starts_with("\xEF\xBB\xBF" + header + "\n")) << read_file(*path);
  }
}

// Runs the same request twice in one app, first with a writable home and then without, so the
// number of captured events shows which of the two sent one.
TEST(ExportScanReport, TheEventFollowsASuccessfulExportOnly) {
  ExportApp a;
  const std::string args =
      fmt::format(R"({{"folder": "/p", "groups": {}, "keepSets": [[1]]}})", kOneGroup);
  zeph_testing::LogCapture logs;
  const auto answer = a.call("export_scan_report", args);
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string page = read_file(*zeph_core::json::from_json<std::string>(answer.text));
  EXPECT_NE(page.find("<title>Tidewright report — /p</title>"), std::string::npos);
  // The action lines, picked by their text: when the test program runs whole, background
  // threads of earlier tests may log INFO lines into the same capture.
  const auto action_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& m : logs.messages(Level::Info))
      if (m.starts_with("action: export_scan_report")) lines.push_back(m);
    return lines;
  };
  const std::string action = "action: export_scan_report (1 groups, folder=/p)";
  EXPECT_EQ(action_lines(), std::vector<std::string>{action});
  auto captured = a.analytics->captured();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].name, "export_report");
  EXPECT_EQ(captured[0].props, (zeph_app::runtime::EventProps{{"groups", "1"}}));

  ::setenv("HOME", a.dir.write("gone", "").c_str(), 1);  // a file: no Downloads folder in it
  const auto failed = a.call("export_scan_report", args);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("write failed ")) << failed.text;
  // Still the one from the first run: the failed export logged its action but captured nothing.
  EXPECT_EQ(a.analytics->captured().size(), 1u);
  EXPECT_EQ(action_lines(), (std::vector<std::string>{action, action}))
      << "the action line all the same";
}

// The page is limited twice: in the groups it shows and in the thumbnails it makes. Of 300
// figures, 150 are served by the cache and 70 more are made, which gives 220 with a picture and
// leaves 300 - 220 = 80 without.
TEST(ExportScanReport, FiveHundredGroupsWithThumbnailsFromThePreviewCache) {
  ExportApp a;
  // Five photos a group, the first kept: five figures a group, 300 on the page. The photos of
  // the 60 groups shown are real JPEGs; the first 30 groups' thumbnails are in the cache.
  const std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::photo_like(96, 72));
  std::vector<zeph_core::model::SimilarityGroup> groups(500);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t k = 0; k < 5; ++k) {
      zeph_core::model::PhotoFile p;
      const std::string rel = fmt::format("photos/g{:03}/p{}.jpg", g, k);
      // Only the groups that reach the page need real files. The rest are bare paths, which saves
      // writing 2200 images.
      p.path = g < 60 ? a.dir.write(rel, jpeg).native() : (a.dir / rel).native();
      p.size = 1000;
      p.extension = "jpg";
      groups[g].photos.push_back(p);
    }
  const fs::path thumbs = zeph_core::data_dir::thumbs_dir();
  // Makes one real thumbnail and uses its bytes for all 150 cache entries. The entry name is
  // derived from the path and the size, so the same 320 has to be used when writing and when
  // looking up.
  const auto made = zeph_core::preview::load_thumbnail_bytes(groups[0].photos[0].path, 320, thumbs);
  ASSERT_TRUE(made) << made.error();
  for (std::size_t g = 0; g < 30; ++g)  // the same picture: one thumbnail serves them all
    for (const auto& p : groups[g].photos)
      ASSERT_TRUE(zeph_core::preview::write_preview_entry(
          thumbs, zeph_core::preview::thumbnail_entry_name(p.path, 320), "webp", *made));
  // Only looks in the cache and makes nothing, so asking does not change what the later checks
  // find.
  auto cached = [&](std::size_t g, std::size_t k) {
    return zeph_core::preview::cached_thumbnail_bytes(groups[g].photos[k].path, 320, thumbs);
  };

  // No keep set is given for any group, so the first photo of each counts as kept: 500 kept, and
  // 2500 - 500 = 2000 for the trash.
  const auto answer = a.call("export_scan_report",
                             fmt::format(R"({{"folder": "{}", "groups": {}, "keepSets": []}})",
                                         a.dir.path().native(), zeph_core::json::to_json(groups)));
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string page = read_file(*zeph_core::json::from_json<std::string>(answer.text));

  EXPECT_EQ(count_of(page, "<article class=\"group\">"), 60u);
  EXPECT_NE(page.find("Showing the first 60 of 500 groups — the CSV export lists all of them."),
            std::string::npos);
  // The totals cover all 500 groups, not just the 60 shown.
  for (const char* stat : {"<b>2500</b><span>photos in groups", "<b>500</b><span>similar groups",
                           "<b>500</b><span>kept", "<b>2000</b><span>to the trash"})
    EXPECT_NE(page.find(stat), std::string::npos) << stat;
  // 150 from the cache, then 70 made (the 220 embedded are reached before the 90 made).
  EXPECT_EQ(count_of(page, "<div class=\"img t"), 220u);
  // One picture (every photo is the same JPEG): embedded once, named by every figure.
  EXPECT_EQ(count_of(page, "data:image/webp;base64,"), 1u);
  EXPECT_EQ(count_of(page, " noimg\">"), 80u);
  // Figures run through the groups five at a time: 43 × 5 + 5 = 220, so this is the last one with
  // a picture, and photo 0 of group 44 is the 221st.
  EXPECT_TRUE(cached(43, 4)) << "the 220th figure's thumbnail was made and cached";
  EXPECT_FALSE(cached(44, 0)) << "past the budget nothing is made";
  const auto first = cached(0, 0);
  ASSERT_TRUE(first);
  // The picture sits in one style rule and the figures refer to it by class, so its bytes need not
  // be repeated for each of them.
  EXPECT_NE(page.find(".t1{background-image:url(data:image/webp;base64," +
                      zeph_core::preview::base64_encode(*first) + ")}"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"img t1\" role=\"img\" aria-label=\"p0.jpg\">"),
            std::string::npos);
}

TEST(ExportActionHistoryCsv, WritesTheHistoryIntoDownloads) {
  ExportApp a;
  const auto empty = a.call("export_action_history_csv");
  ASSERT_TRUE(empty.ok) << empty.text;
  const auto path = *zeph_core::json::from_json<std::string>(empty.text);
  // The digits in the name change from run to run, so only their form is checked, together with
  // the folder.
  EXPECT_TRUE(std::regex_match(
      path, std::regex(a.downloads.native() + R"(/Tidewright-action-history-\d+\.csv)")));
  // An empty history is no error: the file is written with its header line alone.
  EXPECT_EQ(read_file(path), "moved_at,path,status\n");
}

// A group purge, its Undo and a second purge of the same photos: the history lists four
// moves, of which the two undone show as restored, and its CSV says the same.
TEST(ActionHistory, AnUndoneMoveIsRestoredInTheListAndTheCsv) {
  LibraryApp lib;
  // This app does not redirect the home folder by itself, and without the call the CSV would go to
  // the Downloads folder of whoever runs the tests.
  home_downloads(lib.dir);
  const std::vector<std::string> paths{lib.photo("a.jpg"), lib.photo("b.jpg")};
  const auto purge = [&] {
    ASSERT_TRUE(lib.call("delete_to_trash",
                         fmt::format(R"({{"paths": {}, "confirm": true, "roots": ["{}"]}})",
                                     json_list(paths), lib.root))
                    .ok);
    for (const auto& p : paths) fs::remove(p);  // the in-memory trash leaves them in place
  };
  purge();
  for (const auto& p : paths)
    ASSERT_EQ(lib.call("trash_restore", fmt::format(R"({{"originalPath": "{}"}})", p)).text,
              "null");
  // Writes the files again at the same paths, so the second purge has something to move and both
  // paths end up with two moves each.
  for (const auto& p : paths) lib.photo(fs::path(p).filename().native());  // put back
  purge();

  auto listed = zeph_core::json::from_json<std::vector<zeph_core::model::ActionHistoryEntry>>(
      lib.call("list_action_history").text);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, std::vector<std::string>> status_of;
  // An entry without a status is one that was moved and not restored.
  for (const auto& e : *listed) status_of[e.path].push_back(e.status.value_or("moved"));
  // Sorted, so the check does not depend on the order in which the two moves of a path are listed.
  for (auto& [path, statuses] : status_of) std::sort(statuses.begin(), statuses.end());
  const std::vector<std::string> once_each{"moved", "restored"};
  EXPECT_EQ(status_of, (std::map<std::string, std::vector<std::string>>{{paths[0], once_each},
                                                                        {paths[1], once_each}}));

  const auto csv = read_file(
      *zeph_core::json::from_json<std::string>(lib.call("export_action_history_csv").text));
  // The needle takes in the comma before the last column and the line's end, so only the status
  // can match and not the header's "moved_at". Two paths moved twice make four rows, two of each
  // status.
  EXPECT_EQ(count_of(csv, "\",\"moved\"\n"), 2u) << csv;
  EXPECT_EQ(count_of(csv, "\",\"restored\"\n"), 2u) << csv;
}

}  // namespace
