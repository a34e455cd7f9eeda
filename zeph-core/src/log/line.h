// The text of one log line: "{ts} [{LEVEL}] [{module}] {message}\n".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "log/facade.h"

namespace zeph_core::log {

// Whole seconds since the epoch, ".", three digits of milliseconds, "Z"
// ("1734567890.042Z"); "0.000Z" for a clock set before 1970.
std::string format_timestamp(std::chrono::system_clock::time_point now);

// The module path as the log shows it: leading "zeph_core::" removed while present, then
// leading "zeph_app::" likewise.
std::string_view trim_module(std::string_view target) noexcept;

// One whole line, line feed included. An empty target shows as "-"; a message that is not
// valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::string format_log_line(std::chrono::system_clock::time_point now, Level level,
                            std::string_view target, std::string_view message);

}  // namespace zeph_core::log
