// The anonymous install id: the distinct id of every analytics event.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zeph_core::telemetry {

inline constexpr std::string_view kAnonIdFileName = "anon_id.txt";

// The trimmed text of anon_id.txt in the data directory, used as it stands. When the file
// is missing, unreadable, not UTF-8, blank or implausibly large, a new random UUID replaces
// it (the folder is created first; a failed write is ignored and the new id serves this run).
std::string load_or_create_anon_id(const std::filesystem::path& data_dir);

}  // namespace zeph_core::telemetry
