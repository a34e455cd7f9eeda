// Small text helpers of the log: lossy UTF-8, Unicode white space and case, quoted paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zeph_core::log {

// Appends the bytes, each maximal ill-formed subsequence replaced by one U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The text with leading (and for trim_white, trailing) Unicode white space removed.
std::string_view trim_white_start(std::string_view text) noexcept;
std::string_view trim_white(std::string_view text) noexcept;

// Unicode simple case mapping; bytes that are not well-formed UTF-8 are copied unchanged.
std::string to_lower_text(std::string_view text);
std::string to_upper_text(std::string_view text);

// The path between double quotes, escaped as append_log_safe(quoted) does.
std::string quoted_path(const std::filesystem::path& path);

// Appends the text as a log line may hold it: control characters written as \n, \r, \t, \0
// or \u{hex}, the separators U+2028 and U+2029 as \u{2028} and \u{2029}, and bytes that are
// not UTF-8 as \xNN, so it can neither forge a line nor make the file binary. `quoted` escapes '"'
// and '\' too. Of a text longer than `cap` bytes only the first `cap` (cut at a character boundary)
// are kept, and "…" marks the cut.
void append_log_safe(std::string& out, std::string_view bytes, bool quoted = false,
                     std::size_t cap = std::string_view::npos);

// True when append_log_safe (not quoted, no cap) would copy the text unchanged.
bool is_log_safe(std::string_view bytes) noexcept;

// The system's description of an errno value.
std::string error_text(int errnum);

}  // namespace zeph_core::log
