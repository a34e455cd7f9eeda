// The panic hook and the crash record last_crash.json in the logs folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace zeph_core::log {

inline constexpr std::string_view kCrashFileName = "last_crash.json";

struct CrashInfo {
  std::string ts;  // "1734567890.042Z"
  std::string message;
  std::string location;  // "file:line"
  std::string version;
  std::optional<std::string> event_id;  // 8-4-4-4-12 lower-case hex

  bool operator==(const CrashInfo&) const = default;
};

constexpr auto json_record(json::Tag<CrashInfo>) {
  return json::record<CrashInfo>("CrashInfo", 4, json::required("ts", &CrashInfo::ts),
                                 json::required("message", &CrashInfo::message),
                                 json::required("location", &CrashInfo::location),
                                 json::required("version", &CrashInfo::version),
                                 json::optional("event_id", &CrashInfo::event_id));
}

// A crash-report client's event id; all zero (nil) when nothing was recorded.
using CrashEventId = std::array<std::uint8_t, 16>;
// Sends the panic message at fatal level and answers the recorded event's id.
using CrashCapture = std::function<CrashEventId(std::string_view message)>;

// Installs the crash-report capture; until one is installed a panic records no event id.
void set_crash_capture(CrashCapture capture);
// Installs what a process about to end runs so the captured reports still go out (it
// waits a bounded time); flush_crash_reports runs it, and does nothing until one is set.
void set_crash_flush(std::function<void()> flush);
void flush_crash_reports() noexcept;
// The folder that receives the crash record; until set, no record is written.
void set_crash_log_dir(std::filesystem::path dir);
// The version written into the record; the product version until set.
void set_crash_version(std::string_view version);

// The hook: ERROR line "PANIC: {} (@ {})", the crash-report capture, the crash record, then
// "[PANIC] {} (@ {})" on standard error. Never throws; does not stop the process.
void handle_panic(std::string_view message, std::string_view location) noexcept;

// The record in the logs folder; none when it is missing, unreadable or malformed.
std::optional<CrashInfo> read_last_crash(const std::filesystem::path& logs_dir);
// Deletes the record; every failure (a missing file included) is ignored.
void clear_last_crash_file(const std::filesystem::path& logs_dir) noexcept;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", or none for the nil id.
std::optional<std::string> event_id_text(const CrashEventId& id);

// The file form: pretty, keys in sorted order, no line feed after the closing brace.
std::string crash_record_file_text(const CrashInfo& info);
// The reply form: compact, keys in declared order, event_id null when none.
void write_crash_info_json(std::string& out, const CrashInfo& info);
// Reads the record from JSON text by the record reading rules; none on any failure.
std::optional<CrashInfo> parse_crash_info(std::string_view text);

}  // namespace zeph_core::log
