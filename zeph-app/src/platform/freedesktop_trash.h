// The freedesktop trash: moves through GIO, lists and restores by reading the trash
// folders directly (no gvfs or session bus needed).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "action/trash.h"
#include "platform/trash_dirs.h"

namespace zeph_app::platform {

class FreedesktopTrash final : public zeph_core::action::Trash {
 public:
  // `dirs` names the trash folders to read (tests point it at their own).
  explicit FreedesktopTrash(std::function<std::vector<TrashDir>()> dirs = all_trash_dirs)
      : dirs_(std::move(dirs)) {}

  // g_file_trash; a file that cannot be trashed fails and is never deleted instead.
  std::expected<void, std::string> move(const std::filesystem::path& path) override;

  // Every item of the home trash and the trusted top-folder trashes, newest first by
  // DeletionDate, then by the info file's modification time, then by GIO's clash number.
  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> list() override;

  // Only the items whose trash name comes from the same file name (GIO names an item after
  // the file, adding ".N" after the part before the first dot on a clash).
  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> list_for(
      const std::filesystem::path& original) override;

  // Creates missing parent folders, moves the file back without replacing anything
  // (renameat2 RENAME_NOREPLACE, else link + unlink) and removes the .trashinfo.
  std::expected<void, std::string> restore(const zeph_core::action::TrashItem& item) override;

 private:
  std::expected<std::vector<zeph_core::action::TrashItem>, std::string> scan(
      const std::string* name_prefix);

  std::function<std::vector<TrashDir>()> dirs_;
};

}  // namespace zeph_app::platform
