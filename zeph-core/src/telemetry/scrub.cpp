/*
 * Drops event properties by key and cleans the values of the rest. A value passes through stages
 * whose order matters: repair to valid UTF-8, paths, e-mail addresses, then the cut to length.
 * Each stage is a function without shared state that returns a new string, so redact_value also
 * works alone on a single text.
 */
#include "telemetry/scrub.h"

#include <algorithm>
#include <array>

#include "json/utf8.h"

namespace zeph_core::telemetry {
namespace {

// Matched as substrings against a lower-cased key, so a fragment with a capital letter here would
// never match. Short ones reach far: "ip" also drops "description".
constexpr std::array<std::string_view, 13> kIdentifyingFragments = {
    "path", "folder",   "name",  "exif", "gps",  "lat",  "lon",
    "geo",  "location", "place", "ip",   "user", "email"};

constexpr std::string_view kRedacted = "<redacted>";

bool identifying_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(kIdentifyingFragments.begin(), kIdentifyingFragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string::npos; });
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A path begins at text start, after white space or after an opening or separating mark.
bool path_may_start_after(char c) {
  return is_space(c) || std::string_view("\"'`([{<=,;:").find(c) != std::string_view::npos;
}

// The character before decides: the '/' in "src/a.cpp" follows a letter and starts nothing, while
// the one in "path=/etc" follows '=' and does. The index must lie inside the text.
bool path_starts_at(std::string_view s, std::size_t i) {
  if (i > 0 && !path_may_start_after(s[i - 1])) return false;
  std::size_t slash = i;
  if (s[i] == '~') slash = i + 1;
  if (slash >= s.size() || s[slash] != '/') return false;
  // A lone "/" (as in "a / b") is no path.
  return slash + 1 < s.size() && !is_space(s[slash + 1]);
}

// A path runs on over spaces (folder names have them) up to a quote, a bracket, a control
// character, or a ':', ',' or ';' that ends a clause.
std::size_t path_end(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"'`<>|)]}").find(c) != std::string_view::npos)
      return i;
    // "a.jpg: denied" ends the path at the colon, but in "a:b" the colon belongs to the path
    // because no space follows.
    if ((c == ':' || c == ',' || c == ';') && (i + 1 == s.size() || is_space(s[i + 1]))) return i;
  }
  return i;
}

std::string redact_paths(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (path_starts_at(s, i)) {
      out += kRedacted;
      // This moves forward each time, because a path starts with '/' or '~' and path_end stops at
      // neither.
      i = path_end(s, i);
      continue;
    }
    out += s[i++];
  }
  return out;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_local_char(char c) {
  return is_alnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos;
}
bool is_domain_char(char c) {
  return is_alnum(c) || c == '.' || c == '-';
}

// Grows an address outwards from each '@': left over local characters, right over domain
// characters. Text is copied only when an address is replaced, and the rest is added at the end.
std::string redact_emails(std::string_view s) {
  std::string out;
  std::size_t copied = 0;  // s[0, copied) is in out
  for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    // Going left stops at the copied mark, so text already written or replaced is not taken again.
    std::size_t begin = at;
    while (begin > copied && is_local_char(s[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < s.size() && is_domain_char(s[end])) ++end;
    while (end > at + 1 && (s[end - 1] == '.' || s[end - 1] == '-')) --end;
    const std::string_view domain = s.substr(at + 1, end - at - 1);
    const std::size_t dot = domain.find('.');
    // Needs a local part and a dot inside the domain, so "user@localhost" stays. Skipping leaves
    // copied alone, and the text is written by a later append.
    if (begin == at || dot == std::string_view::npos || dot == 0) continue;
    out.append(s, copied, begin - copied);
    out += kRedacted;
    copied = end;
    at = end - 1;
  }
  out.append(s, copied);
  return out;
}

std::string cut_to_characters(std::string s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (chars == max_chars) {
      s.resize(i);
      break;
    }
    const std::size_t len = json::utf8_sequence_length(s, i);
    // A length of 0 counts as one byte and one character, so the loop still advances.
    i += len == 0 ? 1 : len;
    ++chars;
  }
  return s;
}

}  // namespace

std::string redact_value(std::string_view value) {
  // Repaired first, so that the cut can step by whole characters. The cut comes last, because an
  // address shortened to "ann@exam" would have no dot and would no longer be recognised.
  const std::string text = json::to_valid_utf8(value);
  return cut_to_characters(redact_emails(redact_paths(text)), kPropValueCap);
}

EventProps scrub_event_props(EventProps props) {
  EventProps kept;
  kept.reserve(props.size());
  for (auto& [key, value] : props) {
    if (identifying_key(key)) continue;
    kept.emplace_back(json::to_valid_utf8(key), redact_value(value));
  }
  return kept;
}

}  // namespace zeph_core::telemetry
