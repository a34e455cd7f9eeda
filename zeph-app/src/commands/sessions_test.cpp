// The session and keep-decision commands through the dispatcher: strict argument forms, the
// store's answers passed on unchanged, empty lists that never open the database.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "data_dir/data_dir.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/scan_output.h"
#include "sessions/store.h"
#include "testing/command_app.h"
#include "testing/temp_dir.h"

namespace {

namespace commands = zeph_app::commands;
namespace json = zeph_core::json;

// Writes a session straight through the store, so that the command tests have something to load,
// change and delete without running a scan.
struct App : zeph_testing::CommandApp {
  // A stored session of a folder with one group of two photos; its id.
  std::string saved_session(std::string_view folder) {
    zeph_core::model::ScanOutput out;
    zeph_core::model::PhotoFile a, b;
    a.path = std::string(folder) + "/a.jpg";
    b.path = std::string(folder) + "/b.jpg";
    a.size = b.size = 10;
    out.files = {a, b};
    zeph_core::model::SimilarityGroup g;
    g.photos = {a, b};
    out.groups = {g};
    // The counts are set by hand and must agree with the lists above: two files, one group. The
    // first test reads file_count back.
    out.file_count = 2;
    out.group_count = 1;
    auto meta = zeph_core::sessions::save_scan_session(folder, out);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed save is recorded
    // here and an empty id returned. The error text is read only when the check fails.
    EXPECT_TRUE(meta) << meta.error();
    return meta ? meta->id : std::string();
  }
};

TEST(SessionCommands, SavedReviewStateComesBackWithTheSessionAndDeleteIsIdempotent) {
  App a;
  EXPECT_EQ(a.ok("list_scan_sessions"), "[]");
  const std::string id = a.saved_session("/home/u/Pictures");
  EXPECT_EQ(a.ok("load_scan_session", R"({"id":"0000000000000000"})"), "null");

  // The session has a single group, yet three lists are sent: the state comes back as it was
  // given, not fitted to the groups. The empty list in the middle must keep its place, since
  // position is what tells the lists apart.
  EXPECT_EQ(a.ok("save_scan_session_state",
                 fmt::format(R"({{"id":"{}","keeps":[[0,2],[],[1]],"removed":[]}})", id)),
            "null");
  auto loaded = json::parse_value(a.ok("load_scan_session", fmt::format(R"({{"id":"{}"}})", id)));
  ASSERT_TRUE(loaded && loaded->is_object());
  EXPECT_EQ(json::to_json_text(*loaded->find("keeps")), "[[0,2],[],[1]]");
  EXPECT_EQ(json::to_json_text(*loaded->find("removed")), "[]");
  EXPECT_EQ(*loaded->find("meta")->find("id")->as_string(), id);
  EXPECT_EQ(*loaded->find("output")->find("file_count")->as_u64(), 2u);

  // An unknown id changes nothing and is no error.
  EXPECT_EQ(a.ok("save_scan_session_state", R"({"id":"nope","keeps":[],"removed":["/x"]})"),
            "null");
  auto listed = json::parse_value(a.ok("list_scan_sessions"));
  ASSERT_TRUE(listed && listed->is_array());
  // Still one row: saving state under the unknown id did not create a session.
  ASSERT_EQ(listed->as_array()->size(), 1u);
  EXPECT_EQ(*(*listed->as_array())[0].find("folder")->as_string(), "/home/u/Pictures");

  // The second round deletes an id that is already gone and must get the same answer.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(a.ok("delete_scan_session", fmt::format(R"({{"id":"{}"}})", id)), "null");
  EXPECT_EQ(a.ok("list_scan_sessions"), "[]");
}

TEST(SessionCommands, KeepDecisionsRoundTripDropStaleSizesAndAreForgotten) {
  App a;
  // A bare key and value without braces; each call adds the braces and its own further arguments.
  const std::string folder = R"("folder":"/home/u/Pictures")";
  EXPECT_EQ(a.ok("forget_keep_decisions", "{" + folder + "}"), "0");
  EXPECT_EQ(a.ok("save_keep_decisions",
                 "{" + folder +
                     R"(,"decisions":[["/p/a.jpg",999,true],["/p/b.jpg",-5,false],)"
                     R"(["/p/c.jpg",7,true]]})"),
            "null");
  // Three lookups give one answer. a.jpg was saved with size 999 and is asked for with 1000, so it
  // is left out; b.jpg matches at -5, which also shows that sizes are signed; z.jpg was never
  // saved.
  EXPECT_EQ(a.ok("load_keep_decisions",
                 "{" + folder + R"(,"photos":[["/p/a.jpg",1000],["/p/b.jpg",-5],["/p/z.jpg",1]]})"),
            R"([{"path":"/p/b.jpg","keep":false}])");
  // Another spelling of the same folder shares its decisions.
  EXPECT_EQ(
      a.ok("load_keep_decisions", R"({"folder":"/home/u/Pictures/","photos":[["/p/c.jpg",7]]})"),
      R"([{"path":"/p/c.jpg","keep":true}])");
  // The count includes a.jpg: a lookup with another size skips the row but does not delete it.
  EXPECT_EQ(a.ok("forget_keep_decisions", "{" + folder + "}"), "3");
  EXPECT_EQ(a.ok("forget_keep_decisions", "{" + folder + "}"), "0");
}

TEST(SessionCommands, EmptyListsAnswerAtOnceWithoutTheDatabase) {
  App a;
  // A data folder that cannot hold sessions.db: a plain file stands where it would be made.
  a.dir.write("data", "not a folder");
  // Proves that the database really cannot be opened here; without this the two empty-list checks
  // below would show nothing.
  EXPECT_FALSE(a.call("list_scan_sessions").ok);
  EXPECT_EQ(a.ok("load_keep_decisions", R"({"folder":"/f","photos":[]})"), "[]");
  EXPECT_EQ(a.ok("save_keep_decisions", R"({"folder":"/f","decisions":[]})"), "null");
  // A single decision is enough to need the database, so the same command now fails.
  const commands::Answer failed =
      a.call("save_keep_decisions", R"({"folder":"/f","decisions":[["/f/a",1,true]]})");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("sessions dir: ")) << failed.text;
}

TEST(SessionCommands, MalformedArgumentsNeverReachTheStore) {
  App a;
  // A real id, so that a state change wrongly let through would reach a stored row and show up in
  // the checks at the end.
  const std::string id = a.saved_session("/f");
  // In each row a single argument is malformed, and key names the one the error must blame. The
  // number forms are strict: 1e3 equals a whole number but is refused for its spelling, just as
  // 1.5 is.
  const struct {
    const char* command;
    std::string args;
    const char* key;
  } cases[] = {
      {"save_scan_session_state", fmt::format(R"({{"id":"{}","keeps":[[-1]],"removed":[]}})", id),
       "keeps"},
      {"save_scan_session_state", fmt::format(R"({{"id":"{}","keeps":[[0.5]],"removed":[]}})", id),
       "keeps"},
      {"save_scan_session_state", fmt::format(R"({{"id":"{}","keeps":[],"removed":[1]}})", id),
       "removed"},
      {"load_scan_session", R"({"id":5})", "id"},
      {"load_keep_decisions", R"({"folder":"/f","photos":[["/f/a",1,2]]})", "photos"},
      {"load_keep_decisions", R"({"folder":"/f","photos":[["/f/a",1.5]]})", "photos"},
      {"load_keep_decisions", R"({"folder":"/f","photos":[["/f/a",1e3]]})", "photos"},
      {"save_keep_decisions", R"({"folder":"/f","decisions":[["/f/a",1]]})", "decisions"},
      {"save_keep_decisions", R"({"folder":"/f","decisions":[["/f/a",1,"yes"]]})", "decisions"},
      {"forget_keep_decisions", R"({"folder":null})", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const commands::Answer answer = a.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // Only the start is compared; what follows is the detail of the particular parse failure.
    EXPECT_TRUE(answer.text.starts_with(
        fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command)))
        << answer.text;
  }
  // The session kept its empty review state.
  auto loaded = json::parse_value(a.ok("load_scan_session", fmt::format(R"({{"id":"{}"}})", id)));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(json::to_json_text(*loaded->find("keeps")), "[]");
  EXPECT_EQ(json::to_json_text(*loaded->find("removed")), "[]");
}

}  // namespace
