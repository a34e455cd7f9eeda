// The query of a request target as the upload protocol reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

// The raw value of the first pair with exactly this key in the query: the text after the
// first "?" of the target up to the next "?" or the end, split at "&"; a pair without "="
// is skipped. Nothing when no pair has the key.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key);

// Form decoding of one value: "+" is a space, "%" and two hex digits is that byte (any other
// pair rejects the value), a "%" with fewer than two bytes after it stays. Nothing when a
// pair is bad or the result is not UTF-8.
std::optional<std::string> decode_query_value(std::string_view text);

}  // namespace zeph_app::transfer_server
