// An in-memory trash for tests of the file actions. Moves leave the files where they are;
// the trash only remembers them, newest first.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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
  std::vector<zeph_core::action::PendingMove> discard_asked;  // every discard_empty_records ask
  int list_calls = 0;

  std::expected<void, std::string> move(const std::filesystem::path& path) override {
    if (before_move) before_move(path.native());
    if (fail_paths.contains(path.native())) return std::unexpected("fake failure");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected("No such file or directory");
    moved.push_back(path.native());
    add_item(path);
    return {};
  }

  // Trashed now, as its record would say (to the second).
  void add_item(const std::filesystem::path& original) {
    const auto n = std::to_string(++counter_);
    items.insert(items.begin(),
                 {original, "/fake-trash/files/" + n, "/fake-trash/info/" + n,
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())});
  }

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
    items.erase(it);
    return {};
  }

  std::size_t discard_empty_records(
      std::span<const zeph_core::action::PendingMove> pending) override {
    discard_asked.insert(discard_asked.end(), pending.begin(), pending.end());
    return 0;
  }

 private:
  int counter_ = 0;
};

}  // namespace zeph_testing
