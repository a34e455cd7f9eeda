/*
 * Decides whether a newer version is on offer. check_update_feed fetches the text, read_feed walks
 * it and keeps one channel's entry, and parse_update_feed tests that entry and compares its
 * version with the running one. Failures on the way end in update_info_current, so a caller gets a
 * usable answer without handling errors. The functions share no state; install channel, feed
 * address and log line are separate helpers for the caller to combine.
 */
#include "telemetry/update.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "json/codec.h"
#include "json/utf8.h"
#include "log/text.h"
#include "telemetry/log_safe.h"

namespace zeph_core::telemetry {
namespace {

constexpr std::string_view kFeedProductKey = "Tidewright";
constexpr std::string_view kHttps = "https://";

// One entry of the feed: an object (a key given twice makes it invalid) or an array of 2 or
// 3 values in this order.
struct FeedEntry {
  std::string version;
  std::string url;
  std::optional<std::string> notes_url;
};

constexpr auto json_record(json::Tag<FeedEntry>) {
  return json::record<FeedEntry>("FeedEntry", 2, json::required("version", &FeedEntry::version),
                                 json::required("url", &FeedEntry::url),
                                 json::optional("notes_url", &FeedEntry::notes_url));
}

// What the walk has gathered so far. A refused schema is only noted here and does not stop the
// walk, because a later "schema" key may replace it and the rest of the text must still be valid
// JSON.
struct FeedRead {
  bool schema_refused = false;
  bool product_is_object = false;
  std::optional<FeedEntry> entry;
};

// A key given twice in the feed's own objects is read twice: the last one wins, as in any
// object the application parses. Only the entry refuses a repeated key.
bool read_product(json::TextReader& r, std::string_view channel, FeedRead& feed) {
  // Forgets the entry of an earlier product object, so a repeated one without this channel leaves
  // no entry at all.
  feed.entry.reset();
  feed.product_is_object = r.peek() == '{';
  if (!feed.product_is_object) return r.skip_value();
  return r.read_members([&](const std::string& key) {
    if (key != channel) return r.skip_value();
    FeedEntry entry;
    // An invalid entry fails the whole read and not just this member, so parse_update_feed gets no
    // feed.
    if (!json::read(r, entry)) return false;
    feed.entry = std::move(entry);
    return true;
  });
}

// Walks the whole text (it must be one valid JSON value) keeping what the check needs.
std::optional<FeedRead> read_feed(std::string_view text, std::string_view channel) {
  json::TextReader r(text);
  FeedRead feed;
  if (r.peek() != '{') {
    // The value is still read to its end, so broken text gives nothing while a valid array gives
    // an empty FeedRead. parse_update_feed answers both alike.
    if (!r.skip_value() || !r.finish()) return std::nullopt;
    return feed;  // not an object: nothing to read
  }
  const bool ok = r.read_members([&](const std::string& key) {
    if (key == "schema") {
      json::Value schema;
      if (!json::read_value(r, schema)) return false;
      // Only a non-negative integer other than 1 is refused; fractions, negative numbers and
      // other kinds are read.
      const std::uint64_t* n = schema.as_u64();
      feed.schema_refused = n != nullptr && *n != 1;
      return true;
    }
    if (key == kFeedProductKey) return read_product(r, channel, feed);
    return r.skip_value();
  });
  // The finish check refuses text after the closing brace, such as a feed followed by " x".
  if (!ok || !r.finish()) return std::nullopt;
  return feed;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// " MS-Store " becomes "ms-store" and gives Store. Only the ends are trimmed, so "ms store"
// matches nothing and falls through to Standalone, as an unset value does.
InstallChannel detect_install_channel(std::optional<std::string_view> zeph_channel) {
  if (zeph_channel) {
    std::string value(log::trim_white(*zeph_channel));
    for (char& c : value)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "site" || value == "direct" || value == "standalone")
      return InstallChannel::Standalone;
    if (value == "store" || value == "msstore" || value == "ms-store") return InstallChannel::Store;
  }
  return InstallChannel::Standalone;
}

// " v3.4.5+build.7 " is trimmed, loses its 'v', is cut at '+' to "3.4.5" and is then split at the
// dots. The cut must come before the split, or the dots of a suffix would be taken for version
// parts.
std::optional<Version> parse_version(std::string_view text) {
  text = log::trim_white(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{0, 0, 0};
  std::size_t start = 0;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        log::trim_white(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    // Also refuses an empty part, as in "1..2", or in "1." where the text ends right after the
    // dot.
    if (!is_digits(part)) return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
    // Digits alone are not enough: 18446744073709551616 is one past the 64-bit range and is
    // refused here instead of wrapping round.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    // Parts not reached keep their 0, so "1.2" equals "1.2.0".
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

model::UpdateInfo update_info_current(std::string_view version) {
  model::UpdateInfo info;
  info.current = std::string(version);
  return info;
}

model::UpdateInfo update_info_managed(std::string_view version) {
  model::UpdateInfo info = update_info_current(version);
  info.managed_externally = true;
  return info;
}

model::UpdateInfo parse_update_feed(std::string_view text, std::string_view current,
                                    std::string_view channel) {
  const std::optional<FeedRead> feed = read_feed(text, channel);
  if (!feed || feed->schema_refused || !feed->product_is_object || !feed->entry)
    return update_info_current(current);
  const FeedEntry& entry = *feed->entry;
  if (!entry.url.starts_with(kHttps)) return update_info_current(current);
  const std::optional<Version> latest = parse_version(entry.version);
  if (!latest) return update_info_current(current);

  model::UpdateInfo info = update_info_current(current);
  // The version is passed on as the feed wrote it, such as "V2.0.0-rc.1"; the parsed form serves
  // only the comparison. It is filled in even when it is not newer.
  info.latest = entry.version;
  info.url = entry.url;
  // Notes with another scheme are left out without giving up the update itself.
  if (entry.notes_url && entry.notes_url->starts_with(kHttps)) info.notes_url = entry.notes_url;
  const std::optional<Version> running = parse_version(current);
  // An unreadable running version makes this false. Suffixes are gone by now, so 2.0.0-rc.1 and
  // 2.0.0 count as equal and neither is offered over the other.
  info.update_available = running && *latest > *running;
  return info;
}

// An override that is set but not https is ignored in favour of the built-in address. That one is
// returned unchecked and may be empty, which check_update_feed takes as nothing to ask.
std::string feed_url(std::optional<std::string_view> zeph_update_url, std::string_view built_in) {
  if (zeph_update_url && zeph_update_url->starts_with(kHttps)) return std::string(*zeph_update_url);
  return std::string(built_in);
}

model::UpdateInfo check_update_feed(HttpClient& http, std::string_view url,
                                    std::string_view current, std::string_view channel) {
  if (url.empty()) return update_info_current(current);
  HttpRequest request;
  request.url = std::string(url);
  request.connect_timeout = kFeedTimeout;
  request.total_timeout = kFeedTimeout;
  request.max_body_bytes = kFeedBodyCap;
  const auto reply = http.send(request);
  // A redirect status counts as a failure too. The encoding is tested here, before the body
  // reaches the parser.
  if (!reply || reply->status < 200 || reply->status > 299 || !json::is_valid_utf8(reply->body))
    return update_info_current(current);
  return parse_update_feed(reply->body, current, channel);
}

std::string update_checked_message(const model::UpdateInfo& info) {
  // The version comes from the feed, so it is quoted and escaped; a line break in it cannot start
  // a new log line.
  const std::string latest =
      info.latest ? fmt::format("Some({})", log_safe_quoted(*info.latest)) : std::string("None");
  return fmt::format("update: checked (current={} latest={} available={})", info.current, latest,
                     info.update_available);
}

}  // namespace zeph_core::telemetry
