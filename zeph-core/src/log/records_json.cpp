// PROVISIONAL until the JSON codec lands.
#include "log/crash.h"

namespace zeph_core::log {
namespace {
// The backslash goes in before the character it escapes, so a"b is written as "a\"b".
void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
// An absent value becomes a bare null, so its key is present in the output either way.
void put_opt(std::string& out, const std::optional<std::string>& s) {
  if (s)
    put_string(out, *s);
  else
    out += "null";
}
}  // namespace

// Writes the keys in alphabetical order, indented by two spaces, with no line break after the
// closing brace.
std::string crash_record_file_text(const CrashInfo& info) {
  std::string out = "{\n  \"event_id\": ";
  put_opt(out, info.event_id);
  out += ",\n  \"location\": ";
  put_string(out, info.location);
  out += ",\n  \"message\": ";
  put_string(out, info.message);
  out += ",\n  \"ts\": ";
  put_string(out, info.ts);
  out += ",\n  \"version\": ";
  put_string(out, info.version);
  out += "\n}";
  return out;
}

// Unlike crash_record_file_text, this appends to the caller's text, on one line and with ts first,
// so it can be placed inside a larger JSON value.
void write_crash_info_json(std::string& out, const CrashInfo& info) {
  out += "{\"ts\":";
  put_string(out, info.ts);
  out += ",\"message\":";
  put_string(out, info.message);
  out += ",\"location\":";
  put_string(out, info.location);
  out += ",\"version\":";
  put_string(out, info.version);
  out += ",\"event_id\":";
  put_opt(out, info.event_id);
  out += '}';
}

std::optional<CrashInfo> parse_crash_info(std::string_view) {
  return std::nullopt;
}

}  // namespace zeph_core::log

#include "log/read.h"
namespace zeph_core::log {
void write_log_line_json(std::string& out, const LogLine& l) {
  out += "{\"ts\":";
  put_string(out, l.ts);
  out += ",\"level\":";
  put_string(out, l.level);
  out += ",\"module\":";
  put_string(out, l.module);
  out += ",\"message\":";
  put_string(out, l.message);
  // secs is a number and therefore goes out without quotes, unlike the text fields before it.
  out += ",\"secs\":" + std::to_string(l.secs) + "}";
}
}  // namespace zeph_core::log
