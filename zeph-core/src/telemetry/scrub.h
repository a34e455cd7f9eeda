// Cleaning of analytics properties before an event leaves the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "telemetry/event.h"

namespace zeph_core::telemetry {

inline constexpr std::size_t kPropValueCap = 200;  // characters

// Keeps the properties in their order, dropping every one whose key, ASCII lower-cased,
// contains "path", "folder", "name", "exif", "gps", "lat", "lon", "geo", "location",
// "place", "ip", "user" or "email" anywhere; the values kept pass through redact_value.
EventProps scrub_event_props(EventProps props);

// The value with absolute paths ("/..." and "~/...") and e-mail addresses replaced by
// "<redacted>", cut to 200 characters; bytes that are not UTF-8 become U+FFFD.
std::string redact_value(std::string_view value);

}  // namespace zeph_core::telemetry
