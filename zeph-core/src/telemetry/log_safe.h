// Text from outside the process (a service's reply, a feed's version text) made safe for a
// log line: at most 512 bytes of it, control characters escaped, so it can neither flood
// the log nor forge a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph_core::telemetry {

inline constexpr std::size_t kLogTextCap = 512;

// The first 512 bytes (cut at a character boundary, "…" marking the cut) with control
// characters written as \n, \r, \t, \0 or \u{hex} and bytes that are not UTF-8 as \xNN.
std::string log_safe_text(std::string_view bytes);

// The same text between double quotes, with '"' and '\' escaped too (a quoted value).
std::string log_safe_quoted(std::string_view bytes);

}  // namespace zeph_core::telemetry
