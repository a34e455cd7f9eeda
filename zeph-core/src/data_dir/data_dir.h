// The per-user data directory and the fixed paths inside it. The composers only build
// paths: they create nothing, test nothing and cannot fail.
#pragma once

#include <filesystem>
#include <optional>

namespace zeph_core::data_dir {

// The data directory, resolved afresh on every call: the override when set; else
// $ZEPH_DATA_DIR verbatim when defined (even empty); else $LOCALAPPDATA + "Tidewright";
// else the relative "zeph-data".
std::filesystem::path data_dir();

// A copy of the process-wide override (absent until start-up sets it).
std::optional<std::filesystem::path> data_dir_override();
// Replaces the override and returns the value it held before.
std::optional<std::filesystem::path> set_data_dir_override(
    std::optional<std::filesystem::path> dir);
// Start-up's first step: keeps an override already set, else sets it to the application's
// per-user data folder when that resolves (see xdg.h).
void init_data_dir_override();

std::filesystem::path hashes_dir();          // cache/hashes
std::filesystem::path meta_index_path();     // cache/meta_index.json
std::filesystem::path thumbs_dir();          // cache/thumbs
std::filesystem::path results_db_path();     // cache/zeph.db
std::filesystem::path geo_dir();             // geo
std::filesystem::path logs_dir();            // logs
std::filesystem::path inbox_dir();           // inbox
std::filesystem::path telemetry_log_path();  // telemetry.jsonl

}  // namespace zeph_core::data_dir
