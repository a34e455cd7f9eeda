// Small text helpers of the log: lossy UTF-8, Unicode white space and case, quoted paths.
#pragma once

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

// The path between double quotes, with backslash, double quote and control characters
// escaped and bytes that are not UTF-8 written as \xNN.
std::string quoted_path(const std::filesystem::path& path);

// The system's description of an errno value.
std::string error_text(int errnum);

}  // namespace zeph_core::log
