/*
 * Decides whether paths may be deleted by comparing them, as text keys, with the scanned folders.
 * Path and root both go through absolutize_path and normalized_path_key, so that a plain prefix
 * test compares like with like; check_delete_scope runs it on each path and turns the misses into
 * one refusal. Nothing is cached: roots are resolved again for each path.
 */
#include "action/scope.h"

#include <vector>

#include <fmt/format.h>

#include "util/path_key.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {

// Root kept, "." dropped, ".." removes the last kept name (nothing above the root).
fs::path lexically_cleaned(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> names;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  for (const auto& n : names) out /= n;
  return out;
}

}  // namespace

fs::path absolutize_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  fs::path absolute = path;
  if (path.is_relative()) {
    const fs::path cwd = fs::current_path(ec);
    if (ec) return path;
    absolute = cwd / path;
  }
  // Cleaned before resolving, so ".." drops the name written before it even when no such folder
  // exists: "/P/gone/../../Q/x.jpg" becomes "/Q/x.jpg".
  const fs::path cleaned = lexically_cleaned(absolute);
  fs::path resolved = fs::weakly_canonical(cleaned, ec);
  return ec ? cleaned : resolved;
}

bool path_inside_roots(const fs::path& path, std::span<const std::string> roots) {
  const std::string p = util::normalized_path_key(absolutize_path(path));
  for (const auto& root : roots) {
    const std::string r = util::normalized_path_key(absolutize_path(root));
    // The general test below would look for a second '/' after the root "/" and so refuse "/a".
    if (r.empty() || r == "/") {
      if (!p.empty() && p != "/") return true;
    } else if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') {
      // The '/' must follow the prefix directly: root "/P" takes "/P/a" but not "/P2/a".
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> check_delete_scope(std::span<const std::string> paths,
                                                    std::span<const std::string> roots) {
  // Tested before the roots, so an empty request passes even without any.
  if (paths.empty()) return {};
  if (roots.empty())
    return std::unexpected("delete refused: no scan roots supplied (scope check cannot run)");
  std::vector<const std::string*> outside;
  for (const auto& p : paths)
    if (!path_inside_roots(p, roots)) outside.push_back(&p);
  if (outside.empty()) return {};
  std::string text = fmt::format("delete refused: {} of {} path(s) are outside the scanned folder",
                                 outside.size(), paths.size());
  for (std::size_t i = 0; i < outside.size() && i < 5; ++i) text += "\n  " + *outside[i];
  if (outside.size() > 5) text += fmt::format("\n  \u2026 and {} more", outside.size() - 5);
  return std::unexpected(std::move(text));
}

}  // namespace zeph_core::action
