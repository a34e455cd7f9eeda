// The start-up check of the whole thumbnail path: probe file, thumbnail, cache cycle.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace zeph_app::thumb_protocol {

// Writes the probe PNG into the data directory's "tmp", makes its thumbnail and runs the
// preview cache's self-check on `thumbs_dir`. Returns the thumbnail's length, or the first
// error text. The probe is removed on success.
std::expected<std::size_t, std::string> thumb_self_check();

// Start-up's step: runs thumb_self_check and logs its outcome; never fails.
void run_startup_thumb_self_check();

}  // namespace zeph_app::thumb_protocol
