// The delete scope: a delete may only touch files strictly below the scanned folders.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace zeph_core::action {

// The canonical path when the file system can resolve it; otherwise the absolute,
// lexically cleaned path with its longest existing parent resolved, so a vanished file
// below a symlinked folder still compares with that folder's canonical form.
std::filesystem::path absolutize_path(const std::filesystem::path& path);

// True when the path lies strictly below at least one root (a root itself is outside).
bool path_inside_roots(const std::filesystem::path& path, std::span<const std::string> roots);

// Nothing when every path is inside the roots (or there are no paths); otherwise the
// refusal text naming the first five outside paths.
std::expected<void, std::string> check_delete_scope(std::span<const std::string> paths,
                                                    std::span<const std::string> roots);

}  // namespace zeph_core::action
