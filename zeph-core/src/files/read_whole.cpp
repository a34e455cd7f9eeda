/*
 * Reads through a binary stream into a string; an empty file gives an empty string, not nullopt.
 */
#include "files/read_whole.h"

#include <fstream>
#include <iterator>

namespace zeph_core::files {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace zeph_core::files
