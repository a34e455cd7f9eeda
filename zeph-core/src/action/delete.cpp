#include "action/delete.h"

#include <sys/stat.h>

#include "action/manifest.h"
#include "action/scope.h"
#include "action/stamp.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Every entry carries the one stamp of the write, as the manifest's layout wants.
DeleteManifest stamped(DeleteManifest manifest) {
  manifest.created_ts = now_stamp_utc();
  for (auto& e : manifest.deleted) e.moved_ts = manifest.created_ts;
  return manifest;
}

}  // namespace

std::expected<DeleteResult, std::string> delete_to_recycle_bin(
    Trash& trash, const std::filesystem::path& data_dir, std::span<const std::string> paths,
    bool confirm, std::span<const std::string> roots, const DeleteProgressFn& progress,
    std::string_view batch_id) {
  if (!confirm) return std::unexpected("delete refused: not confirmed");
  if (auto scope = check_delete_scope(paths, roots); !scope) return std::unexpected(scope.error());
  if (paths.empty()) return DeleteResult{};

  DeleteManifest manifest;
  manifest.batch_id = std::string(batch_id);
  const auto total = static_cast<std::uint64_t>(paths.size());
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const std::uint64_t size = file_size(path);
      if (auto moved = trash.move(path); moved) {
        manifest.deleted.push_back({manifest.batch_id, {}, path, size});
        ZLOG_INFO("moved to recycle bin: {}", path);
        if (manifest.deleted.size() % kManifestCheckpointMoves == 0 && i + 1 < paths.size())
          write_manifest_file(data_dir, stamped(manifest));
      } else {
        ZLOG_ERROR("delete failed {}: {}", path, moved.error());
        manifest.failed.push_back(path);
      }
      if (progress) progress(i + 1, total);
    }
  } catch (...) {
    // The files already moved must stay undoable.
    if (!manifest.deleted.empty()) write_manifest_file(data_dir, stamped(manifest));
    throw;
  }

  if (!manifest.deleted.empty()) manifest = stamped(std::move(manifest));
  if (!manifest.deleted.empty()) write_manifest_file(data_dir, manifest);
  ZLOG_INFO("delete done: {} ok, {} failed", manifest.deleted.size(), manifest.failed.size());
  return DeleteResult{manifest.deleted.size(), std::move(manifest.failed)};
}

}  // namespace zeph_core::action
