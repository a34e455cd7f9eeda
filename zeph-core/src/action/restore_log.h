// The record of the files put back from the trash, beside the manifests, so that the history
// shows a restored photo as restored rather than as moved. The manifests themselves stay as
// the delete wrote them.
//
// "restored.jsonl": one {"path":…,"restored_ts":"YYYYMMDD-HHMMSS" (UTC),"restored_ms":…} a
// line, appended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph_core::action {

struct RestoreNote {
  std::string path;                          // the path as the restore was asked for it
  std::string restored_ts;                   // UTC file-name stamp
  std::optional<std::uint64_t> restored_ms;  // the same moment in milliseconds since 1970
};

// Appends the note of one restore (now). Not synced: a note lost to a power cut only shows
// the photo as moved again. A failure is logged at WARN.
void note_restored(const std::filesystem::path& data_dir, std::string_view path);

// Every note, in the order written; torn or foreign lines are passed over.
std::vector<RestoreNote> read_restore_notes(const std::filesystem::path& data_dir);

}  // namespace zeph_core::action
