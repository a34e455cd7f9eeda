// Why a scan left a file or a folder out, in plain words: the page lists each skipped path
// with its reason, so a photo that could not be opened for want of permission is named as such.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/scan_output.h"

namespace zeph_core::search {

inline constexpr std::string_view kSkipNoPermission = "no permission to read this file";
inline constexpr std::string_view kSkipFolderNoPermission = "no permission to open this folder";
inline constexpr std::string_view kSkipGone = "the file was gone when it was read";
inline constexpr std::string_view kSkipNotRegular = "not a regular file";
inline constexpr std::string_view kSkipNotPhoto =
    "not a photo it could read (damaged, or another format under this name)";
inline constexpr std::string_view kSkipTooSmall = "empty, or too small to compare";
inline constexpr std::string_view kSkipNotUtf8 =
    "its name is not valid UTF-8, so it could not be opened again";
inline constexpr std::string_view kSkipSecondName =
    "another name (a link) of a file already scanned";

// The reason for a system call that failed with `err` on a file, or on a folder when `folder`:
// no permission (EACCES, EPERM) and a missing file have words of their own; any other error is
// named by the system's text ("could not be read: Input/output error").
std::string io_skip_reason(int err, bool folder = false);

// Why a file the scan could not use was left out: what keeps it from being opened (no
// permission, gone, not a regular file), else `otherwise`. Opens the file for reading and
// closes it again; reads nothing.
std::string file_skip_reason(const std::filesystem::path& path, std::string_view otherwise);

// Skipped paths with their reasons, in the order they were met; past `max` entries (the
// result's limit) they are only counted by the caller.
struct SkipList {
  std::vector<std::string> paths;
  std::vector<std::string> reasons;
  std::size_t max = model::kMaxSkippedPaths;

  void add(std::string path, std::string reason) {
    if (paths.size() >= max) return;
    paths.push_back(std::move(path));
    reasons.push_back(std::move(reason));
  }
};

}  // namespace zeph_core::search
