// Writing an export (a review report) into the export folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zeph_core::action {

// Creates or truncates the file and writes the text in one go; "write failed {path}: {error}"
// on failure.
std::expected<void, std::string> write_export_file(const std::filesystem::path& file,
                                                   std::string_view text);

}  // namespace zeph_core::action
