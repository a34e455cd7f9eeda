/*
 * Decides from the path text alone, without reading the disk, whether a file's extension is on the
 * caller's list.
 */
#include "search/extension_filter.h"

#include <string_view>

#include "util/text.h"

namespace zeph_core::search {
namespace {

// Folds only A to Z; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool has_supported_extension(std::span<const std::string> extensions,
                             const std::filesystem::path& path) {
  const std::string_view native = path.native();
  const auto slash = native.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? native : native.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;  // none, ".hidden"
  // "a.tar.gz" yields "gz". The dot is left out, so list entries must be written without one, as
  // "jpg".
  const std::string_view ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return false;
  for (const auto& e : extensions)
    if (ascii_iequal(ext, e)) return true;
  return false;
}

}  // namespace zeph_core::search
