/*
 * Checks parse_bridge_message through two tables of message texts, one that must be read and one
 * that must be rejected. Each table has its own case struct and parameterized fixture, and one
 * test body runs once for each row. Rejections are checked for the id as well as the reason, since
 * a known id lets the failure be tied to its call.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace zeph_app::shell {
namespace {

struct GoodCase {
  std::string_view text;
  std::uint64_t id;
  std::string_view cmd;
  std::string_view args_json;
};

// GoogleTest finds this overload by argument lookup and shows the message text for a failing row
// instead of the struct's raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.text;
}

class ParseBridgeMessage : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseBridgeMessage, ReadsIdCommandAndArgumentText) {
  const auto& c = GetParam();
  const auto call = parse_bridge_message(c.text);
  // An ASSERT, because the lines below dereference call, which is undefined when it holds an
  // error. The streamed reason is evaluated only on failure, when error() is valid.
  ASSERT_TRUE(call.has_value()) << call.error().reason;
  EXPECT_EQ(call->id, c.id);
  EXPECT_EQ(call->cmd, c.cmd);
  EXPECT_EQ(call->args_json, c.args_json);
}

// The id 18446744073709551615 is the largest std::uint64_t, so the top of the range is accepted.
// The same row has an empty cmd pass, and `{ }` keeps its inner space because args_json is cut
// from the input by byte positions.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseBridgeMessage,
    ::testing::Values(
        GoodCase{R"({"id":1,"cmd":"get_app_version","args":{}})", 1, "get_app_version", "{}"},
        // absent and null arguments are both the empty object
        GoodCase{R"({"id":2,"cmd":"x"})", 2, "x", "{}"},
        GoodCase{R"({"id":2,"cmd":"x","args":null})", 2, "x", "{}"},
        // the argument object is handed on verbatim, nested values and escapes included
        GoodCase{R"({"args":{"a":[1,{"b":"\u00e9\"}"}]},"cmd":"y","id":9})", 9, "y",
                 R"({"a":[1,{"b":"\u00e9\"}"}]})"},
        GoodCase{" { \"id\" : 18446744073709551615 , \"cmd\" : \"\" , \"args\" : { } } ",
                 18446744073709551615u, "", "{ }"},
        // members the bridge does not know are skipped
        GoodCase{R"({"id":3,"cmd":"z","extra":[true,null,{"k":1.5}]})", 3, "z", "{}"},
        // one key in sibling objects is no repeat
        GoodCase{R"({"id":4,"cmd":"z","args":{"a":{"k":1},"b":[{"k":1},{"k":2}]}})", 4, "z",
                 R"({"a":{"k":1},"b":[{"k":1},{"k":2}]})"}));

struct BadCase {
  std::string_view text;
  std::optional<std::uint64_t> id;  // the id the rejection can be sent to
  std::string_view reason_start;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.text;
}

class RejectBridgeMessage : public ::testing::TestWithParam<BadCase> {};

TEST_P(RejectBridgeMessage, NamesTheFaultAndKeepsAUsableId) {
  const auto& c = GetParam();
  const auto call = parse_bridge_message(c.text);
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().id, c.id);
  // Only the start is compared, so a row with an empty reason_start accepts whatever wording the
  // JSON reader gives and checks just the id.
  EXPECT_TRUE(call.error().reason.starts_with(c.reason_start)) << call.error().reason;
}

// Column 33 in the `load_config` row counts the characters up to and including the second `"cmd"`.
// In the row with ids 7 and 8 the rejection keeps 7, because the repeated key fails before its
// value is read.
INSTANTIATE_TEST_SUITE_P(
    Messages, RejectBridgeMessage,
    ::testing::Values(
        BadCase{"not json", std::nullopt, ""}, BadCase{"", std::nullopt, ""},
        BadCase{"[1,2]", std::nullopt, "not a JSON object"},
        BadCase{R"("text")", std::nullopt, "not a JSON object"},
        BadCase{R"({"cmd":"x"})", std::nullopt, "missing `id`"},
        BadCase{R"({"id":0,"cmd":"x"})", std::nullopt, "`id` is not a positive integer"},
        BadCase{R"({"id":-4,"cmd":"x"})", std::nullopt, "`id` is not a positive integer"},
        BadCase{R"({"id":1.5,"cmd":"x"})", std::nullopt, "`id` is not a positive integer"},
        BadCase{R"({"id":"7","cmd":"x"})", std::nullopt, "`id` is not a positive integer"},
        BadCase{R"({"id":7})", 7, "missing `cmd`"},
        BadCase{R"({"id":7,"cmd":5})", 7, "`cmd` is not a string"},
        BadCase{R"({"id":7,"cmd":"x","args":[]})", 7, "`args` is not an object"},
        BadCase{R"({"id":7,"cmd":"x","args":"{}"})", 7, "`args` is not an object"},
        // a syntax error after the id still answers that id
        BadCase{R"({"id":7,"cmd":"x","args":{)", 7, ""},
        BadCase{R"({"id":7,"cmd":"x"} trailing)", 7, ""},
        // a key given twice, at any depth: which value counts would be up to the reader
        BadCase{R"({"id":7,"cmd":"load_config","cmd":"save_config"})", 7,
                "duplicate field `cmd` at line 1 column 33"},
        BadCase{R"({"id":7,"id":8,"cmd":"x"})", 7, "duplicate field `id`"},
        BadCase{R"({"id":7,"cmd":"x","args":{"path":"/a","path":"/etc/passwd"}})", 7,
                "duplicate field `path`"},
        BadCase{R"({"id":7,"cmd":"x","args":{"g":[{"k":1},{"k":2,"k":3}]}})", 7,
                "duplicate field `k`"},
        BadCase{R"({"id":7,"cmd":"x","extra":{"a":1,"a":1}})", 7, "duplicate field `a`"},
        BadCase{R"({"id":7,"cmd":"x","args":{},"args":{"path":"/"}})", 7,
                "duplicate field `args`"}));

TEST(MalformedMessageText, PrefixesTheReason) {
  EXPECT_EQ(malformed_message_text("missing `cmd`"), "malformed bridge message: missing `cmd`");
}

}  // namespace
}  // namespace zeph_app::shell
