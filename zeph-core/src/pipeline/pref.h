// The user's preferences and keep choices stored in the results database.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "db/sqlite.h"

namespace zeph_core::pipeline {

// Opens the file as it is: no pragmas and no schema (a missing file is created empty).
std::expected<db::Connection, std::string> open_pref_db(const std::filesystem::path& path);

// The "aesthetic_bump" preference, 0 on any failure or without a row. Also stores it as the
// process-wide bump that scoring reads.
float read_user_pref(const std::filesystem::path& path);

// The bump stored by the latest read_user_pref (0 before any).
float aesthetic_bump() noexcept;

// Records the user's keep choices (all or none). A path without a row changes nothing.
std::expected<void, std::string> write_user_overrides(
    db::Connection& conn, std::span<const std::pair<std::string, bool>> overrides);

}  // namespace zeph_core::pipeline
