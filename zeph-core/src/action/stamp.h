// File-name time stamps ("YYYYMMDD-HHMMSS") used by the delete manifests and the history.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zeph_core::action {

// The UTC stamp of `secs` since the epoch (negative values count as 0).
std::string stamp_utc(std::time_t secs);
// The current UTC time as a stamp.
std::string now_stamp_utc();
// A UTC stamp as the same instant in the local time zone, same form; a text that is not
// such a stamp comes back unchanged.
std::string stamp_to_local(std::string_view stamp);

}  // namespace zeph_core::action
