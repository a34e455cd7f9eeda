/*
 * Builds the text of one log line in a single string and keeps no state between calls.
 * format_log_line stamps the time, shortens the target and appends the message last.
 */
#include "log/line.h"

#include <iterator>

#include <fmt/format.h>

#include "log/text.h"

namespace zeph_core::log {

std::string format_timestamp(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return "0.000Z";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Padding keeps the milliseconds at three digits: 1734567890042 ms gives "1734567890.042Z", not
  // "1734567890.42Z".
  return fmt::format("{}.{:03}Z", ms / 1000, ms % 1000);
}

std::string_view trim_module(std::string_view target) noexcept {
  // The order of the two loops matters: "zeph_core::zeph_app::x" becomes "x", but
  // "zeph_app::zeph_core::x" stops at "zeph_core::x".
  constexpr std::string_view kCore = "zeph_core::";
  constexpr std::string_view kApp = "zeph_app::";
  while (target.starts_with(kCore)) target.remove_prefix(kCore.size());
  while (target.starts_with(kApp)) target.remove_prefix(kApp.size());
  return target;
}

std::string format_log_line(std::chrono::system_clock::time_point now, Level level,
                            std::string_view target, std::string_view message) {
  const std::string_view module = target.empty() ? std::string_view("-") : trim_module(target);
  std::string line;
  line.reserve(40 + module.size() + message.size());
  fmt::format_to(std::back_inserter(line), "{} [{}] [{}] ", format_timestamp(now),
                 level_name(level), module);
  append_utf8_lossy(line, message);
  line.push_back('\n');
  return line;
}

}  // namespace zeph_core::log
