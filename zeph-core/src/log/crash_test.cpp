/*
 * Checks the crash record's two JSON forms, its reading and deletion, the text form of event ids,
 * and the JSON of a log line. One sample record and its exact file text serve as the common
 * reference for writing and reading. The reading tests put real files into temporary folders and
 * go through read_last_crash, so file access, the UTF-8 check and parsing are covered together.
 */
#include "log/crash.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/read.h"
#include "testing/temp_dir.h"

namespace {

using namespace zeph_core::log;
using zeph_testing::TempDir;

const CrashInfo kBoom{"1734567890.042Z", "boom", "core/src/example.cpp:42", "1.1.2", std::nullopt};

// The file text of kBoom, byte for byte: keys sorted, a missing event id written as null, and no
// line feed at the end.
constexpr std::string_view kBoomFile =
    "{\n"
    "  \"event_id\": null,\n"
    "  \"location\": \"core/src/example.cpp:42\",\n"
    "  \"message\": \"boom\",\n"
    "  \"ts\": \"1734567890.042Z\",\n"
    "  \"version\": \"1.1.2\"\n"
    "}";

TEST(CrashRecord, FileFormIsSortedAndPrettyWithoutFinalLineFeed) {
  EXPECT_EQ(crash_record_file_text(kBoom), kBoomFile);
  CrashInfo escaped = kBoom;
  // Holds a quote, a backslash and a line feed, each of which JSON must escape; the event id shows
  // the field as a string instead of null.
  escaped.message = "bad \"path\" C:\\x\n";
  escaped.event_id = "01234567-89ab-cdef-0011-223344556677";
  EXPECT_EQ(crash_record_file_text(escaped),
            "{\n"
            "  \"event_id\": \"01234567-89ab-cdef-0011-223344556677\",\n"
            "  \"location\": \"core/src/example.cpp:42\",\n"
            "  \"message\": \"bad \\\"path\\\" C:\\\\x\\n\",\n"
            "  \"ts\": \"1734567890.042Z\",\n"
            "  \"version\": \"1.1.2\"\n"
            "}");
}

// Same record as in the file form, but ts comes first and event_id last, as json_record lists
// them.
TEST(CrashRecord, ReplyFormKeepsDeclaredOrder) {
  std::string out;
  write_crash_info_json(out, kBoom);
  EXPECT_EQ(out,
            "{\"ts\":\"1734567890.042Z\",\"message\":\"boom\",\"location\":\"core/src/"
            "example.cpp:42\",\"version\":\"1.1.2\",\"event_id\":null}");
}

TEST(CrashRecord, ReadingTable) {
  CrashInfo with_id = kBoom;
  with_id.event_id = "01234567-89ab-cdef-0011-223344556677";
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<CrashInfo> expected;
  };
  // A record may also be an array in declared order. Four values suffice because event_id is
  // optional, a fifth fills it, and three or six are refused. In object form unknown keys are
  // skipped, while a repeated or differently cased key makes the record unreadable.
  const Case cases[] = {
      {"as written", kBoomFile, kBoom},
      {"no event id",
       R"({"ts":"1734567890.042Z","message":"boom","location":"core/src/example.cpp:42","version":"1.1.2"})",
       kBoom},
      {"any key order, unknown keys skipped",
       R"( {"version":"1.1.2","extra":{"a":[1,{"b":null}]},"location":"core/src/example.cpp:42",
            "message":"boom","event_id":"01234567-89ab-cdef-0011-223344556677","ts":"1734567890.042Z"} )",
       with_id},
      {"positional, four values", R"(["1734567890.042Z","boom","core/src/example.cpp:42","1.1.2"])",
       kBoom},
      {"positional, five values",
       R"(["1734567890.042Z","boom","core/src/example.cpp:42","1.1.2",null])", kBoom},
      {"positional, six values",
       R"(["1734567890.042Z","boom","core/src/example.cpp:42","1.1.2",null,1])", std::nullopt},
      {"positional, three values", R"(["1734567890.042Z","boom","core/src/example.cpp:42"])",
       std::nullopt},
      {"no version", R"({"ts":"1","message":"m","location":"l"})", std::nullopt},
      {"ts as a number", R"({"ts":1734567890,"message":"m","location":"l","version":"v"})",
       std::nullopt},
      {"key case differs", R"({"TS":"1","message":"m","location":"l","version":"v"})",
       std::nullopt},
      {"repeated key", R"({"ts":"1","ts":"2","message":"m","location":"l","version":"v"})",
       std::nullopt},
      {"trailing text", R"({"ts":"1","message":"m","location":"l","version":"v"} x)", std::nullopt},
      {"empty", "", std::nullopt},
      {"not an object", "42", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder per case, so no case can read the file of the one before.
    TempDir dir;
    dir.write("last_crash.json", c.text);
    EXPECT_EQ(read_last_crash(dir.path()), c.expected) << c.name;
  }
}

TEST(CrashRecord, MissingOrUnreadableRecordIsNone) {
  TempDir dir;
  EXPECT_EQ(read_last_crash(dir.path()), std::nullopt);
  EXPECT_EQ(read_last_crash(dir / "no-such-folder"), std::nullopt);
  // The JSON structure is sound, but the byte 0xFF never occurs in UTF-8, so the text is refused
  // before parsing.
  dir.write("bad/last_crash.json",
            "{\"ts\":\"1\",\"message\":\"\xff\",\"location\":\"l\",\"version\":\"v\"}");
  EXPECT_EQ(read_last_crash(dir / "bad"), std::nullopt);
  // A folder in place of the file: its name exists, yet there is no content to read.
  std::filesystem::create_directories(dir / "dir/last_crash.json");
  EXPECT_EQ(read_last_crash(dir / "dir"), std::nullopt);
}

TEST(CrashRecord, ClearingRemovesTheRecordAndIgnoresItsAbsence) {
  TempDir dir;
  dir.write("last_crash.json", kBoomFile);
  clear_last_crash_file(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "last_crash.json"));
  // The second call finds no file and the third no folder. Nothing is returned to compare; the
  // test passes by getting through both.
  clear_last_crash_file(dir.path());
  clear_last_crash_file(dir / "no-such-folder");
}

TEST(CrashRecord, EventIdTextIsLowerCaseUuidAndNilIsNone) {
  EXPECT_EQ(event_id_text(CrashEventId{}), std::nullopt);
  // Bytes such as 0x01 and 0x0A show that each byte keeps its leading zero, and the upper-case
  // input digits come out in lower case.
  EXPECT_EQ(event_id_text(CrashEventId{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0x0A, 0xBC,
                                       0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}),
            "abcdef01-2345-6789-0abc-def012345678");
}

// The last field is a number, so it is written without quotes; here it equals the whole seconds of
// ts.
TEST(LogLineJson, CompactInDeclaredOrder) {
  std::string out;
  write_log_line_json(out, LogLine{"1734567890.042Z", "WARN", "x", "hello \"q\"", 1734567890});
  EXPECT_EQ(out,
            "{\"ts\":\"1734567890.042Z\",\"level\":\"WARN\",\"module\":\"x\",\"message\":"
            "\"hello \\\"q\\\"\",\"secs\":1734567890}");
}

}  // namespace
