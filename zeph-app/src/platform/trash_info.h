// The ".trashinfo" records of the freedesktop trash.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_app::platform {

struct TrashInfo {
  std::string path;           // unescaped Path=: absolute, or relative to the trash's top folder
  std::string deletion_date;  // DeletionDate= as written ("YYYY-MM-DDThh:mm:ss", local time)
};

// Reads the "[Trash Info]" group; none when it is missing or Path= is absent, empty or
// not validly escaped.
std::optional<TrashInfo> parse_trash_info(std::string_view text);

// The moment a DeletionDate ("YYYY-MM-DDThh:mm:ss", local time, as GIO writes it) names, to the
// second. A local time that occurs twice (the hour the clocks go back) is taken as its later
// moment, one that never occurs (the hour they go forward) as the moment the system's time
// conversion gives it. None for any other text.
std::optional<std::chrono::sys_seconds> deletion_moment(std::string_view date);

}  // namespace zeph_app::platform
