// Comparison keys of paths, shared by every module that compares or hashes folders
// (the delete scope check, the scan-session store's folder keys).
#pragma once

#include <filesystem>
#include <string>

namespace zeph_core::util {

// The path as text with '/' as its only separator. On POSIX that is the path's own bytes:
// '\' is an ordinary file-name character and stays as it is.
std::string to_forward_slashes(const std::filesystem::path& path);

// `to_forward_slashes` without trailing '/' ("/" itself becomes ""). Letter case is kept.
// The key does not resolve anything: absolutise first when the caller needs that.
std::string normalized_path_key(const std::filesystem::path& path);

}  // namespace zeph_core::util
