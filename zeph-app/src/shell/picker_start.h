// Where the folder picker opens.
#pragma once

#include <optional>
#include <string>

namespace zeph_app::shell {

// The picker's title: "pick a folder to scan".
inline constexpr std::string_view kPickerTitle = "揀一個資料夾嚟掃描";

// The start folder: `start` as given (untrimmed) when its trimmed text is not empty and it
// names an existing folder (links followed); otherwise none, and the picker opens at its
// own default.
std::optional<std::string> picker_start_folder(const std::optional<std::string>& start);

}  // namespace zeph_app::shell
