/*
 * Builds keys from the path's text alone, so "/a/../b" and "/b" stay different keys.
 */
#include "util/path_key.h"

namespace zeph_core::util {

std::string to_forward_slashes(const std::filesystem::path& path) {
  return path.native();
}

std::string normalized_path_key(const std::filesystem::path& path) {
  std::string key = to_forward_slashes(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace zeph_core::util
