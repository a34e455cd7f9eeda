// Reading a small file whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zeph_core::files {

// The file's bytes; none when it cannot be opened or a read fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace zeph_core::files
