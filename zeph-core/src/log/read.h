// Reading the live log back for the log console, and emptying it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace zeph_core::log {

struct LogLine {
  std::string ts;     // the time-stamp field as written ("1734567890.042Z")
  std::string level;  // upper case
  std::string module;
  std::string message;  // leading white space removed
  std::uint64_t secs = 0;

  bool operator==(const LogLine&) const = default;
};

constexpr auto json_record(json::Tag<LogLine>) {
  return json::record<LogLine>(
      "LogLine", 5, json::required("ts", &LogLine::ts), json::required("level", &LogLine::level),
      json::required("module", &LogLine::module), json::required("message", &LogLine::message),
      json::required("secs", &LogLine::secs));
}

// One line of the file; none when it is not a log line (blank, continuation, foreign).
std::optional<LogLine> parse_log_line(std::string_view line);

// TRACE 0, DEBUG 1, INFO 2, WARN 3, ERROR 4, in any case; any other name 0.
int level_rank(std::string_view level);

// The read filter: level at least min_level and, unless keyword (already lower case) is
// empty, the lower-cased message contains it.
bool log_entry_matches(std::string_view min_level, std::string_view keyword, const LogLine& line);

// Matching lines of zeph.log, newest first, at most max(limit, 1). A missing log is an
// empty list; other failures give "failed to read log: {}".
std::expected<std::vector<LogLine>, std::string> read_log_entries(
    const std::filesystem::path& logs_dir, std::string_view level, std::string_view keyword,
    std::size_t limit);

// Empties zeph.log and logs "logs cleared by user"; a missing log is success.
// Other failures give "failed to clear log: {}".
std::expected<void, std::string> clear_log_file(const std::filesystem::path& logs_dir);

// The compact JSON form: {"ts","level","module","message","secs"}.
void write_log_line_json(std::string& out, const LogLine& line);

}  // namespace zeph_core::log
