// Why a scan left a file or a folder out, in plain words: the page lists each skipped path
// with its reason, so a photo that could not be opened for want of permission is named as such.
#pragma once

#include <cstdint>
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
inline constexpr std::string_view kSkipEmpty = "empty file";
inline constexpr std::string_view kSkipNotPicture = "not a picture";
inline constexpr std::string_view kSkipNameTooLong = "file name too long";
inline constexpr std::string_view kSkipCutShort = "damaged: the picture is cut short";

// "too large to decode (W x H)": the header claims more pixels than any decoder takes.
std::string too_large_reason(std::uint64_t width, std::uint64_t height);
// "too small to compare (W x H)": under the thumbnail size.
std::string too_small_reason(std::uint64_t width, std::uint64_t height);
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

// Why a photo that the decoders could not read was left out, from what keeps it from being
// opened (as file_skip_reason) and else from the decode's error text: a picture larger than
// any decoder takes ("image of WxH pixels exceeds …"), one cut short, a file of no picture
// format, else kSkipNotPhoto.
std::string decode_skip_reason(const std::filesystem::path& path, std::string_view error);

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
