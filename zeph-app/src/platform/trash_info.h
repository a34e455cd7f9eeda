// The ".trashinfo" records of the freedesktop trash.
#pragma once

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

}  // namespace zeph_app::platform
