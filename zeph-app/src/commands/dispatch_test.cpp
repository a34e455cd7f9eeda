/*
 * Checks how command names and payloads are read, and how calls are answered. The argument tests
 * ask a table entry for read_args_json, which needs no app and gives either the arguments as one
 * JSON array or the rejection text. The other tests go through dispatch_command and catch the
 * answer with a ReplyProbe, mostly on an App whose services are fakes. Two tests walk the command
 * list at ZEPH_COMMANDS_JSON instead of naming commands themselves, so they follow that list, but
 * their expected totals have to be changed along with it.
 */
#include "commands/dispatch.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "json/value.h"
#include "ops/registry.h"
#include "testing/app_fakes.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

namespace commands = zeph_app::commands;
namespace json = zeph_core::json;
using commands::Payload;
using zeph_app::AppHandle;

// Each case: a command name and its payload ("args" as JSON, or "text" for raw payload text),
// then what reading it gives: "not_found" (the name is not handled), "read" (the arguments as
// the command takes them, written back as one array), "reject" (the exact text) or
// "reject_prefix".
constexpr const char* kCases = R"json([
  {"name": "Open_External", "args": {"url": "https://x"}, "not_found": true},
  {"name": "open_external ", "args": {"url": "https://x"}, "not_found": true},
  {"name": "", "args": {}, "not_found": true},
  {"name": "open_external", "args": {},
   "reject": "invalid args `url` for command `open_external`: command open_external missing required key url"},
  {"name": "open_external", "args": {"url": null},
   "reject": "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
  {"name": "open_external", "args": [1, 2],
   "reject": "invalid args `url` for command `open_external`: command open_external missing required key url"},
  {"name": "open_external", "text": "{\"url\": \"unterminated",
   "reject": "invalid args `url` for command `open_external`: command open_external missing required key url"},
  {"name": "open_external", "text": "{\"url\": \"https://a.example/\", \"extra\": [1]}",
   "read": ["https://a.example/"]},
  {"name": "get_app_version", "args": 5, "read": []},

  {"name": "open_mailto", "args": {"subject": "s", "body": "b"},
   "reject": "invalid args `to` for command `open_mailto`: command open_mailto missing required key to"},
  {"name": "open_mailto", "args": {"to": "a@b", "subject": "s"},
   "reject": "invalid args `body` for command `open_mailto`: command open_mailto missing required key body"},

  {"name": "telemetry_error", "args": {"errorCode": "E1"}, "read": ["E1", null]},
  {"name": "telemetry_error", "args": {"errorCode": "E1", "context": null}, "read": ["E1", null]},
  {"name": "telemetry_error", "args": {"errorCode": "E1", "context": 5},
   "reject": "invalid args `context` for command `telemetry_error`: invalid type: integer `5`, expected a string"},
  {"name": "telemetry_capture", "args": {"event": "e", "props": {"b": "2", "a": "1"}},
   "read": ["e", {"b": "2", "a": "1"}]},
  {"name": "telemetry_capture", "args": {"event": "e", "props": {"a": 1}},
   "reject_prefix": "invalid args `props` for command `telemetry_capture`: "},

  {"name": "start_transfer_server", "args": {}, "read": [null, null]},
  {"name": "start_transfer_server", "args": {"inbox": null, "port": null}, "read": [null, null]},
  {"name": "start_transfer_server", "args": {"inbox": "/in", "port": 65535}, "read": ["/in", 65535]},
  {"name": "start_transfer_server", "args": {"port": 70000},
   "reject": "invalid args `port` for command `start_transfer_server`: invalid value: integer `70000`, expected u16"},
  {"name": "start_transfer_server", "args": {"port": -1},
   "reject_prefix": "invalid args `port` for command `start_transfer_server`: "},
  {"name": "start_transfer_server", "args": {"port": 8080.0},
   "reject_prefix": "invalid args `port` for command `start_transfer_server`: "},

  {"name": "load_thumbnail", "args": {"path": "/p.jpg", "maxPx": 0}, "read": ["/p.jpg", 0]},
  {"name": "load_thumbnail", "args": {"path": "/p.jpg", "maxPx": 4294967295}, "read": ["/p.jpg", 4294967295]},
  {"name": "load_thumbnail", "args": {"path": "/p.jpg", "maxPx": 320.5},
   "reject": "invalid args `maxPx` for command `load_thumbnail`: invalid type: floating point `320.5`, expected u32"},
  {"name": "load_thumbnail", "args": {"path": "/p.jpg", "maxPx": -1},
   "reject_prefix": "invalid args `maxPx` for command `load_thumbnail`: "},
  {"name": "load_thumbnail", "args": {"path": "/p.jpg", "maxPx": 4294967296},
   "reject_prefix": "invalid args `maxPx` for command `load_thumbnail`: "},
  {"name": "load_thumbnail", "args": {"path": 1, "maxPx": -1},
   "reject_prefix": "invalid args `path` for command `load_thumbnail`: "},
  {"name": "read_logs", "args": {"limit": 18446744073709551615}, "read": [null, null, 18446744073709551615]},
  {"name": "read_logs", "args": {"limit": 1e3}, "reject_prefix": "invalid args `limit` for command `read_logs`: "},

  {"name": "estimate_scan_cost", "args": {"app": 5, "folder": "/f"}, "read": ["/f"]},
  {"name": "cache_stats", "args": {"ops": "mine", "app": null}, "read": []},
  {"name": "scan_inbox", "args": {"state": {"running": true}}, "read": []},

  {"name": "delete_to_trash", "args": {"paths": ["/a"], "confirm": true}, "read": [["/a"], true, null]},
  {"name": "delete_to_trash", "args": {"paths": ["/a"], "confirm": "yes"},
   "reject_prefix": "invalid args `confirm` for command `delete_to_trash`: "},
  {"name": "delete_to_trash", "args": {"paths": "/a", "confirm": true},
   "reject_prefix": "invalid args `paths` for command `delete_to_trash`: "},
  {"name": "set_user_overrides", "args": {"overrides": [["/a", true], ["/b", false]]},
   "read": [[["/a", true], ["/b", false]]]},
  {"name": "set_user_overrides", "args": {"overrides": [["/a", true, 1]]},
   "reject_prefix": "invalid args `overrides` for command `set_user_overrides`: "},
  {"name": "load_keep_decisions", "args": {"folder": "/f", "photos": [["/a", -5], ["/b", 9223372036854775807]]},
   "read": ["/f", [["/a", -5], ["/b", 9223372036854775807]]]},
  {"name": "load_keep_decisions", "args": {"folder": "/f", "photos": [["/a"]]},
   "reject_prefix": "invalid args `photos` for command `load_keep_decisions`: "},
  {"name": "load_keep_decisions", "args": {"folder": "/f", "photos": [["/a", 9223372036854775808]]},
   "reject_prefix": "invalid args `photos` for command `load_keep_decisions`: "},
  {"name": "load_keep_decisions", "args": {"folder": "/f", "photos": [["/a", 1.5]]},
   "reject_prefix": "invalid args `photos` for command `load_keep_decisions`: "},
  {"name": "save_keep_decisions", "args": {"folder": "/f", "decisions": [["/a", 1, true]]},
   "read": ["/f", [["/a", 1, true]]]},
  {"name": "save_keep_decisions", "args": {"folder": "/f", "decisions": [["/a", 1]]},
   "reject": "invalid args `decisions` for command `save_keep_decisions`: invalid length 2, expected a tuple of size 3"},
  {"name": "save_keep_decisions", "args": {"folder": "/f", "decisions": [["/a", 1, true, 0]]},
   "reject_prefix": "invalid args `decisions` for command `save_keep_decisions`: "},
  {"name": "save_scan_session_state", "args": {"id": "k", "keeps": [[0, 2], []], "removed": []},
   "read": ["k", [[0, 2], []], []]},
  {"name": "save_scan_session_state", "args": {"id": "k", "keeps": [[-1]], "removed": []},
   "reject_prefix": "invalid args `keeps` for command `save_scan_session_state`: "},
  {"name": "submit_crash_feedback", "args": {"eventId": null, "comment": "long enough"},
   "reject_prefix": "invalid args `eventId` for command `submit_crash_feedback`: "},
  {"name": "submit_crash_feedback", "args": {"eventId": "e", "comment": "c"}, "read": ["e", null, null, "c"]},

  {"name": "export_csv", "args": {"groups": [], "keepSets": []}, "read": [[], [], null]},
  {"name": "export_scan_report", "args": {"folder": "/f", "groups": [{"photos": []}], "keepSets": [[0]]},
   "reject_prefix": "invalid args `groups` for command `export_scan_report`: "},
  {"name": "save_config", "args": {"config": 5},
   "reject": "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct Config"},
  {"name": "save_config", "args": {"config": []},
   "reject": "invalid args `config` for command `save_config`: invalid type: sequence, expected struct Config"},
  {"name": "save_config", "args": {"config": {"keep_count": "two"}},
   "reject_prefix": "invalid args `config` for command `save_config`: "}
])json";

// Besides types and ranges the cases fix two rules. Keys that are not arguments are ignored, even
// when they look like injected values: `{"app": 5, "folder": "/f"}` reads as `["/f"]`. And
// arguments are read in order, stopping at the first bad one: with path 1 and maxPx -1, the
// rejection names `path`.
TEST(Dispatch, ArgumentCasesReadAsTheTableSays) {
  auto cases = json::parse_value(kCases);
  ASSERT_TRUE(cases) << cases.error();
  const auto& table = commands::default_command_table();
  for (const auto& c : *cases->as_array()) {
    const std::string name = *c.find("name")->as_string();
    // Raw text is for payloads that a parsed value cannot represent, such as the unterminated
    // string; it is read as if the key were missing, with no parse error of its own.
    const json::Value* text = c.find("text");
    const std::string shown = text ? *text->as_string() : json::to_json_text(*c.find("args"));
    SCOPED_TRACE(fmt::format("{} {}", name, shown));
    const auto* entry = table.find(name);
    if (c.find("not_found")) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    Payload payload = text ? Payload::text(*text->as_string()) : Payload::value(*c.find("args"));
    const auto got = entry->read_args_json(payload);
    if (const json::Value* read = c.find("read")) {
      ASSERT_TRUE(got) << got.error();
      // Compared as text, so member order and exact digits count: props given as b, a must come
      // back as b, a, and 18446744073709551615 must not be rounded on its way through.
      EXPECT_EQ(*got, json::to_json_text(*read));
    } else if (const json::Value* reject = c.find("reject")) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), *reject->as_string());
    } else {
      ASSERT_FALSE(got) << *got;
      // Fixes which argument and command are named and leaves the wording of the cause free.
      EXPECT_TRUE(got.error().starts_with(*c.find("reject_prefix")->as_string())) << got.error();
    }
  }
}

TEST(Dispatch, SettingsArgumentTakesDefaultsForAbsentMembers) {
  Payload payload = Payload::value(*json::parse_value(R"({"config": {"keep_count": 3}})"));
  const auto got = commands::default_command_table().find("save_config")->read_args_json(payload);
  ASSERT_TRUE(got) << got.error();
  // The expected settings start from the defaults and change only what the payload set, so a
  // setting added later is covered without touching this test.
  zeph_core::config::Config expected = zeph_core::config::default_config();
  expected.keep_count = 3;
  expected.config_version = 0;  // as the settings reader leaves an absent version
  EXPECT_EQ(*got, fmt::format("[{}]", zeph_core::config::config_to_json(expected)));
}

// A list has no keys, so the first required argument is reported as missing, with the same text as
// for an empty object. A command that requires no key reads such a payload without complaint.
TEST(Dispatch, PayloadThatIsNoObjectFailsTheFirstArgumentOnly) {
  const auto& table = commands::default_command_table();
  Payload list = Payload::text("[1, 2, 3]");
  EXPECT_EQ(table.find("open_mailto")->read_args_json(list).error(),
            "invalid args `to` for command `open_mailto`: command open_mailto missing required "
            "key to");
  Payload none = Payload::text("[1]");
  EXPECT_TRUE(table.find("list_best_engines")->read_args_json(none));
}

// An app with every seam faked and a data folder of its own.
struct App {
  // Declared before `app`, so it is destroyed after it: the folder still exists while the app
  // shuts down.
  zeph_testing::TempDir dir;
  AppHandle app{zeph_app::runtime::AppOptions{2, {}}};
  std::shared_ptr<zeph_testing::FakeWindow> window = std::make_shared<zeph_testing::FakeWindow>();

  App() {
    // Set before any command can run, so that what the commands read and write lies in the
    // temporary folder and not in the user's own data.
    zeph_core::data_dir::set_data_dir_override(dir.path());
    app.manage(std::make_shared<zeph_app::ops::OpRegistry>());
    app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
    // Here and for Analytics the type is spelled out, since commands look a service up by its
    // interface; left to deduction, the fake would be filed under its own class.
    app.manage<zeph_app::runtime::TransferService>(std::make_shared<zeph_testing::FakeTransfer>());
    app.manage<zeph_app::runtime::Analytics>(std::make_shared<zeph_testing::RecordingAnalytics>());
    app.set_event_sink(std::make_shared<zeph_testing::RecordingEventSink>());
    // The label matches the window name that the tests pass to dispatch_command.
    app.set_window("main", window);
  }
};

// With an empty payload many commands only reject a missing argument, and that counts as an
// answer. What matters is that each listed name is found and its reply arrives, not whether the
// command succeeds.
TEST(Dispatch, EveryListedNameIsHandledAndAnsweredOnce) {
  App a;
  std::ifstream in(ZEPH_COMMANDS_JSON);
  std::stringstream text;
  text << in.rdbuf();
  const auto file = json::parse_value(text.str());
  ASSERT_TRUE(file);
  std::size_t handled = 0;
  for (const auto& c : *file->find("commands")->as_array()) {
    const std::string name = *c.find("name")->as_string();
    SCOPED_TRACE(name);
    zeph_testing::ReplyProbe probe;
    ASSERT_TRUE(commands::dispatch_command(a.app, name, Payload(), "main", probe.handle()));
    // The handle was moved into the invocation, so the probe's own copy is no longer pending, even
    // if an async command has yet to reply. The wait that follows lets it finish before the next
    // command starts.
    EXPECT_FALSE(probe.handle().pending());
    (void)probe.wait();
    ++handled;
  }
  // Keeps the loop from passing on an empty or shortened list; adding or removing a command means
  // changing this number.
  EXPECT_EQ(handled, 50u);
}

// The name differs from a real one in letter case alone, which is enough to miss the table.
TEST(Dispatch, UnknownNameIsNotHandledAndTheReplyStaysWithTheShell) {
  App a;
  zeph_testing::ReplyProbe probe;
  EXPECT_FALSE(
      commands::dispatch_command(a.app, "Get_App_Version", Payload(), "main", probe.handle()));
  EXPECT_TRUE(probe.handle().pending());
  // Plays the shell's part. The handle was left untouched, so it can still be answered, and the
  // wait below needs this answer to return.
  probe.handle().reject(commands::not_found_text("Get_App_Version"));
  EXPECT_EQ(probe.wait().text, "Command Get_App_Version not found");
}

TEST(Dispatch, BadArgumentsRejectWithoutAnyLogLineSyncAndAsync) {
  App a;
  // Created after the app, so lines logged while the app is set up are not counted.
  zeph_testing::LogCapture logs;
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"open_external", "{}",
       "invalid args `url` for command `open_external`: command open_external missing required "
       "key url"},
      {"load_full_image", "{}",
       "invalid args `path` for command `load_full_image`: command load_full_image missing "
       "required key path"},
      {"clear_cache", R"({"scope": 1})",
       "invalid args `scope` for command `clear_cache`: invalid type: integer `1`, expected a "
       "string"},
      {"load_full_image", R"({"path": "/etc/passwd\u0000.jpg"})",
       "invalid args `path` for command `load_full_image`: invalid path"},
      {"delete_to_trash", R"({"paths": ["/p/a.jpg", "/p/b\u0000"], "confirm": true})",
       "invalid args `paths` for command `delete_to_trash`: invalid path"},
      {"start_transfer_server", R"({"inbox": "/tmp/in\u0000box"})",
       "invalid args `inbox` for command `start_transfer_server`: invalid path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeph_testing::ReplyProbe probe;
    EXPECT_TRUE(
        commands::dispatch_command(a.app, c.name, Payload::text(c.args), "main", probe.handle()));
    // Waiting in each round means the async commands have answered, too, before the log is checked
    // at the end.
    const commands::Answer answer = probe.wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_TRUE(logs.lines().empty());
}

// A value of a commands.json kind; its texts are `path` (where the kind has texts).
json::Value value_of_kind(std::string_view kind, const std::string& path) {
  const json::Value text{path};
  // A photo with an empty path; the group kind below works on a copy and fills the path in.
  const json::Value photo =
      *json::parse_value(R"({"path": "", "size": 1, "modified_secs": 0, "extension": "jpg"})");
  auto arr = [](std::initializer_list<json::Value> items) {
    return json::Value(json::Value::Array(items));
  };
  if (kind == "text") return text;
  if (kind == "bool") return json::Value(true);
  // The value 1 lies within the range of each of these integer kinds, so one answer serves them
  // all.
  if (kind == "u16" || kind == "u32" || kind == "u64" || kind == "i64") return json::Value(1);
  if (kind == "[text]") return arr({text});
  if (kind == "[[u64]]") return arr({arr({json::Value(0)})});
  if (kind == "[[text,i64]]") return arr({arr({text, json::Value(1)})});
  if (kind == "[[text,i64,bool]]") return arr({arr({text, json::Value(1), json::Value(true)})});
  if (kind == "[[text,bool]]") return arr({arr({text, json::Value(true)})});
  // The group has to be complete enough to be read without error, because the caller expects
  // success when the path is a legal one.
  if (kind == "[SimilarityGroup]") {
    json::Value p = photo;
    p.set("path", text);
    json::Value group;
    group.set("photos", arr({p})).set("reclaimable_bytes", json::Value(0));
    group.set("auto_marked", json::Value(false));
    return arr({group});
  }
  // An empty object is enough for the settings, whose absent members take defaults. A kind not
  // named above ends up here too.
  return json::Value::object();  // {text}, Config
}

// Takes the arguments marked as paths from the command list and tries each twice: with a NUL,
// which must be refused, and with a line feed, which must be read. A NUL would end the name early
// for the system: /etc/passwd, NUL, .jpg looks like a picture but would open /etc/passwd.
TEST(Dispatch, EveryPathArgumentRefusesANulByte) {
  std::ifstream in(ZEPH_COMMANDS_JSON);
  std::stringstream text;
  text << in.rdbuf();
  const auto file = json::parse_value(text.str());
  ASSERT_TRUE(file);
  const auto& table = commands::default_command_table();
  std::size_t checked = 0;
  for (const auto& c : *file->find("commands")->as_array()) {
    const std::string name = *c.find("name")->as_string();
    const auto& args = *c.find("args")->as_array();
    for (std::size_t i = 0; i < args.size(); ++i) {
      const json::Value* marked = args[i].find("path");
      // An argument without the mark, or with the mark set to false, is no path and is passed
      // over.
      if (marked == nullptr || !*marked->as_bool()) continue;
      const std::string key = *args[i].find("key")->as_string();
      SCOPED_TRACE(fmt::format("{} {}", name, key));
      // Every other argument valid; this one with a path of each sort.
      const auto payload_with = [&](const std::string& path) {
        json::Value payload = json::Value::object();
        // Only argument i gets the path under test; the others get a harmless one, so a refusal
        // can only be caused by i, even in a command with several paths.
        for (std::size_t k = 0; k < args.size(); ++k)
          payload.set(
              *args[k].find("key")->as_string(),
              value_of_kind(*args[k].find("type")->as_string(), k == i ? path : "/p/a.jpg"));
        return Payload::value(std::move(payload));
      };
      // Joined from pieces because a literal with a NUL inside would be cut there when turned into
      // a string. This way all 16 bytes arrive: 11, the NUL and 4.
      Payload nul = payload_with(std::string("/etc/passwd") + '\0' + ".jpg");
      const auto refused = table.find(name)->read_args_json(nul);
      ASSERT_FALSE(refused);
      // The refusal has to name this very argument and command, not merely fail.
      EXPECT_EQ(refused.error(), commands::invalid_args_text(key, name, "invalid path"));
      // A line feed is a legal file-name character on Linux: such a path is read as given.
      Payload line_feed = payload_with("/p/two\nlines.jpg");
      const auto read = table.find(name)->read_args_json(line_feed);
      EXPECT_TRUE(read) << read.error();
      ++checked;
    }
  }
  // Guards against marks that went missing from the list: without any, the loop would check
  // nothing and still pass.
  EXPECT_EQ(checked, 20u);
}

// Nothing is managed in this bare app, so `ops` cannot be supplied. The name itself is known,
// hence dispatch_command returns true and the problem comes back through the reply; false stays
// reserved for unknown names.
TEST(Dispatch, MissingInjectedStateRejectsBeforeTheArguments) {
  AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  zeph_testing::ReplyProbe probe;
  ASSERT_TRUE(commands::dispatch_command(app, "cache_stats", Payload(), "main", probe.handle()));
  EXPECT_EQ(probe.wait().text,
            "state not managed for field `ops` on command `cache_stats`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
