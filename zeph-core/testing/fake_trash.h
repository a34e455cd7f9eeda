// An in-memory trash for tests of the file actions. Moves leave the files where they are;
// the trash only remembers them, newest first. Each item has a trash name and inode of its
// own; `reuse_names` gives a new item of a path the name of the newest one gone, as a real
// trash does once an item's name is free again.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "action/trash.h"

namespace zeph_testing {

class FakeTrash : public zeph_core::action::Trash {
 public:
  std::set<std::string> fail_paths;                     // moves of these fail with "fake failure"
  std::function<void(const std::string&)> before_move;  // may throw to test unwinding
  std::string list_error;                               // non-empty: list fails with it
  std::vector<zeph_core::action::TrashItem> items;      // newest first
  std::vector<std::string> moved;                       // every successful move, in order
  std::vector<std::string> restored;                    // former locations restored, in order
  std::vector<std::filesystem::path> restored_items;    // their trash names, in order
  std::vector<zeph_core::action::PendingMove> discard_asked;  // every discard_empty_records ask
  int list_calls = 0;

  std::expected<std::optional<zeph_core::action::TrashItem>, std::string> move(
      const std::filesystem::path& path) override {
    if (before_move) before_move(path.native());
    if (fail_paths.contains(path.native())) return std::unexpected("fake failure");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected("No such file or directory");
    moved.push_back(path.native());
    return add_item(path);
  }

  // Trashed now, as its record would say (to the second), or at `deleted`.
  zeph_core::action::TrashItem add_item(
      const std::filesystem::path& original,
      std::optional<std::chrono::sys_seconds> deleted =
          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) {
    const auto id = static_cast<std::uint64_t>(++counter_);
    const std::string name = free_name(original) ? *free_name(original) : std::to_string(id);
    items.insert(items.begin(), {original, "/fake-trash/files/" + name,
                                 "/fake-trash/info/" + name + ".trashinfo", deleted, id});
    return items.front();
  }

  // Removes an item as emptying the trash would.
  void purge(const std::filesystem::path& stored) {
    std::erase_if(items, [&](const auto& i) {
      if (i.stored != stored) return false;
      gone_.push_back(i);
      return true;
    });
  }
  bool reuse_names = false;

  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> list() override {
    ++list_calls;
    if (!list_error.empty()) return std::unexpected(list_error);
    return items;
  }

  std::expected<void, std::string> restore(const zeph_core::action::TrashItem& item) override {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(item.original, ec)))
      return std::unexpected("File exists");
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const auto& i) { return i.stored == item.stored; });
    if (it == items.end()) return std::unexpected("No such file or directory");
    restored.push_back(item.original.native());
    restored_items.push_back(item.stored);
    gone_.push_back(*it);
    items.erase(it);
    return {};
  }

  std::size_t discard_empty_records(
      std::span<const zeph_core::action::PendingMove> pending) override {
    discard_asked.insert(discard_asked.end(), pending.begin(), pending.end());
    return 0;
  }

 private:
  // The name of the newest item of this path that left the trash, when names are reused.
  std::optional<std::string> free_name(const std::filesystem::path& original) const {
    if (!reuse_names) return std::nullopt;
    for (auto it = gone_.rbegin(); it != gone_.rend(); ++it)
      if (it->original == original) return it->stored.filename().native();
    return std::nullopt;
  }

  int counter_ = 0;
  std::vector<zeph_core::action::TrashItem> gone_;
};

}  // namespace zeph_testing
