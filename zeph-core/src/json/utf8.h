// UTF-8 checks shared by the JSON reader and the file loaders, and the escapes of quoted
// texts in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph_core::json {

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF are refused).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;

// The text with every maximal ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Appends the escape a quoted text in messages uses for a character (\", \\, \n, \r, \t,
// \0, \u{7f} for other control characters) and returns true; false (nothing appended) for a
// character that stands for itself.
bool append_quoted_escape(std::string& out, char32_t cp);

}  // namespace zeph_core::json
