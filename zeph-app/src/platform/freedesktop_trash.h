// The freedesktop trash: moves through GIO, lists and restores by reading the trash
// folders directly (no gvfs or session bus needed).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action/trash.h"
#include "platform/trash_dirs.h"

namespace zeph_app::platform {

class FreedesktopTrash final : public zeph_core::action::Trash {
 public:
  // `dirs` names the trash folders to read (tests point it at their own).
  explicit FreedesktopTrash(std::function<std::vector<TrashDir>()> dirs = all_trash_dirs);
  ~FreedesktopTrash() override;

  // g_file_trash; a file that cannot be trashed fails and is never deleted instead. The item
  // made is found by its inode under the names GIO gives the file's name.
  std::expected<std::optional<zeph_core::action::TrashItem>, std::string> move(
      const std::filesystem::path& path) override;

  // Every item of the home trash and the trusted top-folder trashes, newest first by
  // DeletionDate, then by the info file's modification time, then by GIO's clash number.
  // Always read afresh.
  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> list() override;

  // The items whose former location is `original`, newest first, from an index of the whole
  // trash: read once, and again only when something was added to the trash since (inotify)
  // or its folders changed, so an undo of many files reads the trash once.
  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> list_for(
      const std::filesystem::path& original) override;

  // Creates missing parent folders, moves the file back without replacing anything
  // (renameat2 RENAME_NOREPLACE, else link + unlink) and removes the .trashinfo.
  std::expected<void, std::string> restore(const zeph_core::action::TrashItem& item) override;

  // The empty ".trashinfo" GIO leaves when a move is cut short between making the record and
  // writing it: named after the file's name (or its ".N" clash form), modified no earlier
  // than the announcement, and with no file in "files". Each one removed is logged.
  std::size_t discard_empty_records(
      std::span<const zeph_core::action::PendingMove> pending) override;

 private:
  struct Index;

  std::function<std::vector<TrashDir>()> dirs_;
  std::mutex mu_;
  std::unique_ptr<Index> index_;  // guarded by mu_
};

}  // namespace zeph_app::platform
