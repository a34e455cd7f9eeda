// The update check: the install channel, the version feed and the version comparison. Every
// failure answers "no update known"; nothing here ever answers an error.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"
#include "telemetry/http.h"

namespace zeph_core::telemetry {

enum class InstallChannel : std::uint8_t { Store, Standalone };

// The feed's entry of this build, under its "Tidewright" object.
inline constexpr std::string_view kFeedChannelKey = "linux-standalone";
inline constexpr std::size_t kFeedBodyCap = 65536;
inline constexpr std::chrono::seconds kFeedTimeout{5};

// The value of ZEPH_CHANNEL decides when, trimmed and lower-cased, it is "site", "direct" or
// "standalone" (standalone) or "store", "msstore" or "ms-store" (store); any other value is
// ignored. Without it the channel is standalone: no install path on Linux belongs to a
// store that updates the application itself.
InstallChannel detect_install_channel(std::optional<std::string_view> zeph_channel);

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v1.2.3-rc.1" -> 1.2.3; missing minor and patch are 0, parts after the third are ignored;
// nothing when a present part is not a run of decimal digits that fits 64 bits.
std::optional<Version> parse_version(std::string_view text);

// The two fixed answers: no update known, and updates managed by the store.
model::UpdateInfo update_info_current(std::string_view version);
model::UpdateInfo update_info_managed(std::string_view version);

// Reads the feed's entry for `channel` and compares it with `current`; no update known
// when the text is not JSON, the schema is refused, the entry is missing or invalid, its
// url is not https or its version unreadable.
model::UpdateInfo parse_update_feed(std::string_view text, std::string_view current,
                                    std::string_view channel);

// ZEPH_UPDATE_URL when it begins with "https://", else the build's address (empty when the
// build has none).
std::string feed_url(std::optional<std::string_view> zeph_update_url, std::string_view built_in);

// One GET of the feed (5 s for the whole request, the body cut at 65,536 bytes), then
// parse_update_feed. An empty url, a failed request, a status other than 2xx or a body that
// is not UTF-8 answer no update known.
model::UpdateInfo check_update_feed(HttpClient& http, std::string_view url,
                                    std::string_view current,
                                    std::string_view channel = kFeedChannelKey);

// The command's log lines: the store channel skips the check; a check tells its outcome.
inline constexpr std::string_view kUpdateSkipMessage =
    "update: skip check (channel=ms-store owns updates)";
// "update: checked (current=1.1.2 latest=Some(\"2.0.0\") available=true)", latest None when
// the feed gave none.
std::string update_checked_message(const model::UpdateInfo& info);

}  // namespace zeph_core::telemetry
