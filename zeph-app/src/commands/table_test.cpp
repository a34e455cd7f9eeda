// The native command table against commands.json, the table the page's client reads too.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "json/value.h"

namespace {

namespace json = zeph_core::json;
using zeph_app::commands::CommandKind;
using zeph_app::commands::CommandTable;
using zeph_app::commands::default_command_table;

// A parse failure is recorded with its message and a default Value is returned. The check is an
// EXPECT because a gtest ASSERT returns without a value and would not compile in a function that
// has a result.
json::Value commands_json() {
  std::ifstream in(ZEPH_COMMANDS_JSON);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse_value(text.str());
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : json::Value();
}

// An absent member and one that is not a string both become "<missing>", so the gap shows up in
// the compared text instead of a null pointer being read.
std::string text_of(const json::Value* v) {
  return v != nullptr && v->is_string() ? *v->as_string() : std::string("<missing>");
}

// "app,ops" from the injected flags, and from the file's list.
std::string inject_text(std::uint8_t inject) {
  std::string out;
  auto add = [&](std::uint8_t bit, const char* name) {
    if (inject & bit) out += out.empty() ? name : fmt::format(",{}", name);
  };
  // The order of these calls fixes the order of the text, and the file's list is joined as it
  // stands, so it has to name app, ops and state in this order. Flags 1 and 4 together give
  // "app,state".
  add(zeph_app::commands::kInjectApp, "app");
  add(zeph_app::commands::kInjectOps, "ops");
  add(zeph_app::commands::kInjectState, "state");
  return out;
}
std::string inject_text(const json::Value& list) {
  std::string out;
  for (const auto& v : *list.as_array()) {
    if (!out.empty()) out += ',';
    out += text_of(&v);
  }
  return out;
}

// One command as "kind | inject | key:type?, ..." on both sides.
std::string describe(const CommandTable::Entry& e) {
  std::string out = fmt::format("{} | {} |", e.kind == CommandKind::Sync ? "sync" : "async",
                                inject_text(e.inject));
  // A command without arguments ends at the second bar: scan_inbox becomes "async | app,state |".
  for (const auto& a : e.args)
    out += fmt::format(" {}:{}{}{}", a.key, a.kind, a.optional ? "?" : "", a.path ? " path" : "");
  return out;
}
// The "inject" and "args" members are dereferenced unchecked, so each command in the file needs
// both lists, even when they are empty.
std::string describe(const json::Value& c) {
  std::string out =
      fmt::format("{} | {} |", text_of(c.find("kind")), inject_text(*c.find("inject")));
  for (const auto& a : *c.find("args")->as_array()) {
    const auto flag = [&](const char* name) {
      const json::Value* v = a.find(name);
      // An absent flag, one that is not a boolean and an explicit false all count as not set.
      return v != nullptr && v->as_bool() && *v->as_bool();
    };
    out += fmt::format(" {}:{}{}{}", text_of(a.find("key")), text_of(a.find("type")),
                       flag("optional") ? "?" : "", flag("path") ? " path" : "");
  }
  return out;
}

TEST(CommandTable, AgreesWithCommandsJson) {
  const json::Value file = commands_json();
  const auto& listed = *file.find("commands")->as_array();
  const CommandTable& table = default_command_table();

  std::set<std::string> names;
  for (const auto& c : listed) {
    const std::string name = text_of(c.find("name"));
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "listed twice";
    const CommandTable::Entry* e = table.find(name);
    // This has to be an ASSERT: the next line dereferences the entry.
    ASSERT_NE(e, nullptr) << "not in the native table";
    EXPECT_EQ(describe(*e), describe(c));
  }
  // The names are distinct and each was found in the table, so equal sizes mean that no table
  // entry is left over.
  EXPECT_EQ(names.size(), table.entries().size()) << "the native table has commands the file lacks";
}

// Adding or removing a command means changing these totals, and a name outside 9 to 25 bytes fails
// as well.
TEST(CommandTable, HoldsFiftyCommandsTwentyTwoOfThemSync) {
  const CommandTable& table = default_command_table();
  std::size_t sync = 0;
  for (const auto& e : table.entries()) {
    sync += e.kind == CommandKind::Sync;
    EXPECT_GE(e.name.size(), 9u) << e.name;
    EXPECT_LE(e.name.size(), 25u) << e.name;
  }
  EXPECT_EQ(table.entries().size(), 50u);
  EXPECT_EQ(sync, 22u);
}

}  // namespace
