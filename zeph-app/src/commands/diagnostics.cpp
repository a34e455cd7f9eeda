#include "commands/diagnostics.h"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/diagnostics_archive.h"
#include "data_dir/data_dir.h"
#include "log/crash.h"
#include "log/facade.h"
#include "log/read.h"
#include "platform/uri_launcher.h"
#include "telemetry/log_safe.h"
#include "telemetry_state/services.h"
#include "util/text.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::diagnostics";

// The managed launcher (tests register a fake), else the desktop's default handlers.
platform::UriLauncher& uri_launcher(const runtime::AppHandle& app) {
  static platform::GioUriLauncher desktop;
  if (auto managed = app.state<platform::UriLauncher>()) return *managed;
  return desktop;
}

// Every byte of the UTF-8 text but an ASCII letter, digit, "-", ".", "_" or "~" as "%XX"
// (upper-case hex). Written here rather than with GLib's escaper, which stops at a NUL byte
// and would cut the text short.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string get_data_dir_body(SyncCall&) {
  return zeph_core::util::lossy_utf8(zeph_core::data_dir::data_dir().native());
}

std::expected<void, std::string> open_external_body(SyncCall& call, std::string url) {
  // Byte prefixes, case-sensitive: nothing but a web address reaches the desktop.
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(std::string("only http(s) URLs are allowed"));
  ZLOG_INFO("action: open_external ({})", url);
  auto opened = uri_launcher(call.app()).launch(url);
  if (!opened) return std::unexpected("Failed to open browser: " + opened.error());
  return {};
}

// A mail program that cannot be started is the page's to report: it then offers the text to
// send some other way. The subject and body are the user's words and stay out of the log.
std::expected<void, std::string> open_mailto_body(SyncCall& call, std::string to,
                                                  std::string subject, std::string body) {
  const std::string uri = "mailto:" + percent_encoded(to) + "?subject=" + percent_encoded(subject) +
                          "&body=" + percent_encoded(body);
  ZLOG_INFO("action: open_mailto ({})", zeph_core::telemetry::log_safe_text(to));
  auto opened = uri_launcher(call.app()).launch(uri);
  if (!opened) {
    ZLOG_WARN("open_mailto: no mail program could be started: {}",
              zeph_core::telemetry::log_safe_text(opened.error()));
    return std::unexpected("Failed to open the mail program: " + opened.error());
  }
  return {};
}

// The record, or null when there is none or it cannot be read.
std::optional<zeph_core::log::CrashInfo> get_last_crash_body(SyncCall&) {
  return zeph_core::log::read_last_crash(zeph_core::data_dir::logs_dir());
}

Null clear_last_crash_body(SyncCall&) {
  zeph_core::log::clear_last_crash_file(zeph_core::data_dir::logs_dir());
  return Null{};
}

Null telemetry_error_body(SyncCall& call, std::string error_code,
                          std::optional<std::string> context) {
  std::string ctx = std::move(context).value_or("");
  // Written whether telemetry is on or not. The page's texts are capped and their control
  // characters escaped, so they cannot forge log lines.
  ZLOG_ERROR("[UI] error_occurred code={} ctx={}", zeph_core::telemetry::log_safe_text(error_code),
             zeph_core::telemetry::log_safe_text(ctx));
  call.app().analytics().capture_event(
      "error_occurred", {{"error_code", std::move(error_code)}, {"ctx", std::move(ctx)}});
  return Null{};
}

// Which properties survive, and whether anything is recorded, the analytics decide.
Null telemetry_capture_body(SyncCall& call, std::string event, std::optional<TextMap> props) {
  runtime::EventProps pairs;
  if (props) pairs = std::move(props->entries);
  call.app().analytics().capture_ui_event(event, std::move(pairs));
  return Null{};
}

// Absent or null: level "trace", keyword "", limit 300.
void read_logs_body(AsyncCall call, std::optional<std::string> level,
                    std::optional<std::string> keyword, std::optional<std::uint64_t> limit) {
  call.hop([level = std::move(level).value_or("trace"), keyword = std::move(keyword).value_or(""),
            limit = limit.value_or(300)] {
    return zeph_core::log::read_log_entries(zeph_core::data_dir::logs_dir(), level, keyword,
                                            static_cast<std::size_t>(limit));
  });
}

void clear_logs_body(AsyncCall call) {
  call.hop([] { return zeph_core::log::clear_log_file(zeph_core::data_dir::logs_dir()); });
}

void export_diagnostics_body(AsyncCall call) {
  call.hop([] { return export_diagnostics_zip(); });
}

// Null only when the comment was delivered; otherwise the text that tells why not, so the
// page keeps the dialog and the crash record for another try.
void submit_crash_feedback_body(AsyncCall call, std::string event_id,
                                std::optional<std::string> name, std::optional<std::string> email,
                                std::string comment) {
  call.hop(
      [event_id = std::move(event_id), name = std::move(name), email = std::move(email),
       comment = std::move(comment)]() mutable {
        return telemetry_state::submit_user_feedback(std::move(event_id), std::move(name),
                                                     std::move(email), std::move(comment));
      },
      JoinRule::prefixed("feedback task failed: "));
}

}  // namespace

void register_diagnostics_commands(CommandTable& t) {
  t.add_sync("get_data_dir", kNoInject, args<>(), &get_data_dir_body);
  t.add_sync("open_external", kNoInject, args<Text>("url"), &open_external_body);
  t.add_sync("open_mailto", kInjectApp, args<Text, Text, Text>("to", "subject", "body"),
             &open_mailto_body);
  t.add_sync("get_last_crash", kInjectApp, args<>(), &get_last_crash_body);
  t.add_sync("clear_last_crash", kInjectApp, args<>(), &clear_last_crash_body);
  t.add_sync("telemetry_error", kInjectApp, args<Text, Optional<Text>>("errorCode", "context"),
             &telemetry_error_body);
  t.add_sync("telemetry_capture", kInjectApp, args<Text, Optional<TextObject>>("event", "props"),
             &telemetry_capture_body);
  t.add_async("read_logs", kInjectApp,
              args<Optional<Text>, Optional<Text>, Optional<U64>>("level", "keyword", "limit"),
              &read_logs_body);
  t.add_async("clear_logs", kInjectApp, args<>(), &clear_logs_body);
  t.add_async("export_diagnostics", kInjectApp, args<>(), &export_diagnostics_body);
  t.add_async(
      "submit_crash_feedback", kInjectApp,
      args<Text, Optional<Text>, Optional<Text>, Text>("eventId", "name", "email", "comment"),
      &submit_crash_feedback_body);
}

}  // namespace zeph_app::commands
