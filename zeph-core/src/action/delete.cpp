#include "action/delete.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "action/journal.h"
#include "action/manifest.h"
#include "action/scope.h"
#include "dates/dates.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::expected<DeleteResult, std::string> delete_to_recycle_bin(
    Trash& trash, const std::filesystem::path& data_dir, std::span<const std::string> paths,
    bool confirm, std::span<const std::string> roots, const DeleteProgressFn& progress,
    std::string_view batch_id) {
  if (!confirm) return std::unexpected("delete refused: not confirmed");
  if (auto scope = check_delete_scope(paths, roots); !scope) return std::unexpected(scope.error());
  if (paths.empty()) return DeleteResult{};

  ManifestBuilder manifest(batch_id);
  // Every path that may move is on disk before the first one moves: a delete cut short at any
  // instant is completed from it at the next start, and claims nothing else.
  DeleteJournal journal(data_dir, batch_id, roots);
  const auto stopped = [&] {
    const std::string text = fmt::format(
        "delete stopped: its journal cannot be written ({}); {} of {} files were moved to the "
        "trash, the others were left in place",
        journal.error(), manifest.moved_count(), paths.size());
    ZLOG_ERROR("{}", text);
    return std::unexpected(text);
  };
  if (!journal.announce(paths)) {
    journal.abandon();
    return stopped();
  }
  std::vector<std::string> failed;
  const auto write_manifest = [&] {
    return write_manifest_file(data_dir, batch_id, manifest.text(dates::now_stamp_utc()));
  };
  const auto total = static_cast<std::uint64_t>(paths.size());
  std::size_t next_checkpoint = kManifestCheckpointMoves;
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const std::uint64_t size = file_size(path);
      if (auto moved = trash.move(path); moved) {
        manifest.add_moved(path, size, *moved);
        journal.moved(path, size, *moved);
        ZLOG_INFO("moved to recycle bin: {}", path);
        if (manifest.moved_count() == next_checkpoint && i + 1 < paths.size()) {
          (void)write_manifest();
          next_checkpoint *= 2;
        }
      } else {
        ZLOG_ERROR("delete failed {}: {}", path, moved.error());
        manifest.add_failed(path);
        journal.failed(path);
        failed.push_back(path);
      }
      if (progress) progress(i + 1, total);
      // No move without a record: what moved so far is kept, the rest stays in place.
      if (!journal.error().empty() && i + 1 < paths.size()) {
        journal.finish(manifest.moved_count() == 0 || write_manifest());
        return stopped();
      }
    }
  } catch (...) {
    // The files already moved must stay undoable. The journal stays too: whether the file
    // in hand moved is settled at the next start.
    if (manifest.moved_count() > 0) (void)write_manifest();
    throw;
  }

  const std::uint64_t deleted = manifest.moved_count();
  // A manifest that could not be written leaves the journal for the next start to retry.
  journal.finish(deleted == 0 || write_manifest());
  ZLOG_INFO("delete done: {} ok, {} failed", deleted, failed.size());
  return DeleteResult{deleted, std::move(failed)};
}

}  // namespace zeph_core::action
