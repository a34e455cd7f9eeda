/*
 * Makes the names of inbox files and recognises part files by name. An upload name is sanitised,
 * prefixed with two numbers and cut to the length limit; its part name wraps the result in "." and
 * ".part". Recognition strips that wrapping and applies the same character test as the sanitiser,
 * so a change to one side must be matched on the other.
 */
#include "transfer_server/inbox_name.h"

#include <algorithm>

#include <fmt/format.h>

#include "json/utf8.h"

namespace zeph_app::transfer_server {
namespace {

// Explicit ranges do not depend on the locale, and bytes of 0x80 and above fail them whether char
// is signed or not.
bool keeps(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
}

constexpr std::string_view kPartSuffix = ".part";
// The longest inbox name of earlier versions, whose part files were that name + ".part".
constexpr std::size_t kEarlierMaxInboxNameBytes = 250;

// "{secs}_{counter}_" and at least one character of a sanitised name, as long as an inbox name
// of this version or an earlier one may be.
bool is_inbox_file_name(std::string_view name) noexcept {
  if (name.size() > kEarlierMaxInboxNameBytes) return false;
  // Each round strips one number and its "_": "1_2_a" becomes "2_a", then "a".
  for (int number = 0; number < 2; ++number) {
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || name[digits] != '_') return false;
    name.remove_prefix(digits + 1);
  }
  return !name.empty() && std::all_of(name.begin(), name.end(), keeps);
}

// An empty name counts as blank; a mix such as "_ _" is neither and is kept.
bool is_blank_or_underscores(std::string_view s) noexcept {
  const bool blank = s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  const bool underscores = !s.empty() && s.find_first_not_of('_') == std::string_view::npos;
  return blank || underscores;
}

}  // namespace

std::string sanitize_upload_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // At least 1, so the loop always advances.
    const std::size_t len =
        std::max<std::size_t>(1, zeph_core::json::utf8_sequence_length(name, i));
    out.push_back(len == 1 && keeps(name[i]) ? name[i] : '_');
    i += len;
  }
  return out;
}

std::string make_inbox_file_name(std::string_view name, std::uint64_t secs, std::uint64_t counter) {
  std::string clean = sanitize_upload_name(name);
  if (is_blank_or_underscores(clean)) clean = "photo";
  const std::string_view whole = clean;
  const auto dot = whole.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  std::string_view stem = split ? whole.substr(0, dot) : whole;
  std::string_view ext = split ? whole.substr(dot) : std::string_view{};

  const std::string prefix = fmt::format("{}_{}_", secs, counter);
  // Cannot wrap: two 64-bit numbers have at most 20 digits each, so the prefix takes at most 42 of
  // the 249 bytes.
  const std::size_t room = kMaxInboxNameBytes - prefix.size();
  if (stem.size() + ext.size() > room) {
    // With prefix "1_1_" the room is 245, so an extension of 501 bytes is cut to 122.
    ext = ext.substr(0, std::min(ext.size(), room / 2));
    stem = stem.substr(0, room - ext.size());
  }
  return fmt::format("{}{}{}", prefix, stem, ext);
}

std::string inbox_part_name(std::string_view target) {
  return fmt::format(".{}{}", target, kPartSuffix);
}

bool is_inbox_part_name(std::string_view name) noexcept {
  if (!name.ends_with(kPartSuffix)) return false;
  name.remove_suffix(kPartSuffix.size());
  if (name.starts_with('.')) return is_inbox_file_name(name.substr(1));
  // A 246-byte target plus the suffix makes 251 and passes; 245 makes 250 and does not.
  return name.size() + kPartSuffix.size() > kEarlierMaxInboxNameBytes && is_inbox_file_name(name);
}

}  // namespace zeph_app::transfer_server
