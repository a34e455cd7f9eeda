// Addresses and keys of the outside services, fixed when a release is built (CMake cache
// variables ZEPH_BUILD_*). Each is empty unless the build supplied it, and always empty in a
// build with tests; an empty one means that client never starts. Never log them.
#pragma once

#include <string_view>

namespace zeph_app::telemetry_state {

struct BuildSettings {
  std::string_view crash_dsn;         // the crash-report service's DSN
  std::string_view analytics_key;     // the analytics project key
  std::string_view feedback_form_id;  // the general feedback form of the page
  std::string_view update_feed_url;   // https address of the update feed
};

const BuildSettings& build_settings() noexcept;

}  // namespace zeph_app::telemetry_state
