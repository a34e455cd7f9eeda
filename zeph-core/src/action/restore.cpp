#include "action/restore.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {

// Purely lexical: absolute against the working folder, "." and ".." and repeated or
// trailing separators resolved, symlinks untouched.
std::string lexically_canonical(std::string_view path) {
  fs::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::string(path);
    p = cwd / p;
  }
  std::string text = p.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

const TrashItem* newest_match(const std::vector<TrashItem>& items, std::string_view given,
                              std::string_view canonical) {
  for (const auto& item : items)
    if (item.original.native() == given || item.original.native() == canonical) return &item;
  return nullptr;
}

}  // namespace

const TrashItem* newest_trash_item_of(const std::vector<TrashItem>& items,
                                      std::string_view former_path) {
  return newest_match(items, former_path, lexically_canonical(former_path));
}

std::expected<void, std::string> restore_from_recycle_bin(Trash& trash,
                                                          std::string_view former_path) {
  const std::string canonical = lexically_canonical(former_path);
  auto candidates = trash.list_for(fs::path(canonical));
  if (!candidates) return std::unexpected(fmt::format("trash list failed: {}", candidates.error()));
  const TrashItem* item = newest_match(*candidates, former_path, canonical);
  std::vector<TrashItem> all;
  if (item == nullptr) {
    // The narrowed search can miss items another program named its own way.
    auto listed = trash.list();
    if (!listed) return std::unexpected(fmt::format("trash list failed: {}", listed.error()));
    all = std::move(*listed);
    item = newest_match(all, former_path, canonical);
  }
  if (item == nullptr)
    return std::unexpected(fmt::format("file not in system trash: {}", former_path));
  if (auto restored = trash.restore(*item); !restored)
    return std::unexpected(fmt::format("restore failed: {}", restored.error()));
  return {};
}

}  // namespace zeph_core::action
