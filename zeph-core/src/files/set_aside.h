// Setting a damaged file of ours aside: renamed, never deleted, so that what it held can still
// be recovered, and out of the way of the readers that would trip over it again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zeph_core::files {

// Renames `file` (a file, a folder or a link: whatever holds the name) to the first free
// "<name>.damaged-YYYYMMDD-HHMMSS" (UTC), "-2", "-3"… added when that is taken; nothing is
// ever replaced. The new name is made durable. The new path, or "{path}: {reason}".
std::expected<std::filesystem::path, std::string> set_aside_damaged(
    const std::filesystem::path& file);

// rename(2) that never replaces what is at `to`: 0, or the errno value (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zeph_core::files
