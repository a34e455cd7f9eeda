/*
 * Checks a suggested start folder against the disk at the time of the call.
 */
#include "shell/picker_start.h"

#include <filesystem>
#include <system_error>

#include "log/text.h"

namespace zeph_app::shell {

std::optional<std::string> picker_start_folder(const std::optional<std::string>& start) {
  if (!start || zeph_core::log::trim_white(*start).empty()) return std::nullopt;
  std::error_code ec;
  // With an error code, a missing or unreadable path gives false instead of an exception.
  if (!std::filesystem::is_directory(*start, ec)) return std::nullopt;
  return start;
}

}  // namespace zeph_app::shell
