// Text helpers shared by the walk, the metadata reader and the decoders (texts up to 2 GiB).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph_core::util {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing, independent of the process locale (one character may become
// several, and a final capital sigma becomes "ς"); nothing when the text is not valid UTF-8.
std::optional<std::string> to_lower_full(std::string_view utf8);

}  // namespace zeph_core::util
