// The record of the files put back from the trash, beside the manifests, so that the history
// shows a restored photo as restored rather than as moved. The manifests themselves stay as
// the delete wrote them.
//
// "restored.jsonl": one {"path":…,"restored_ts":"YYYYMMDD-HHMMSS" (UTC),"restored_ms":…,
// "batch_id":…} a line, appended; "batch_id" names the delete whose move the restore undid
// (notes written before it was kept have none). A file in its place that is not a readable
// file of ours (a folder, a link, one we may not read or write) is set aside as
// "restored.jsonl.damaged-…" with a WARN and made afresh.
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
  std::optional<std::string> batch_id;       // the delete whose move it undid
};

// The notes file under a data directory.
std::filesystem::path restore_notes_file(const std::filesystem::path& data_dir);

// Appends the note of one restore (now) on a line of its own, also after a torn last line. Not
// synced: a note lost to a power cut only shows the photo as moved again. A failure is logged
// at WARN.
void note_restored(const std::filesystem::path& data_dir, std::string_view path,
                   std::optional<std::string_view> batch_id = std::nullopt);

// Every note, in the order written; torn or foreign lines are passed over.
std::vector<RestoreNote> read_restore_notes(const std::filesystem::path& data_dir);

// How far a reader has read the notes file: which file (device and inode) and how many bytes
// of it, up to the end of its last whole line. The file is only ever appended to, so what
// lies before that point is read already.
struct NotesMark {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;  // 0: nothing read yet
  std::uint64_t read = 0;
};

struct NotesSince {
  std::vector<RestoreNote> notes;
  bool from_start = false;  // every note, not just the new ones
};

// The notes written since `mark`, which moves past them, while the file is the one it names
// and has not shrunk; else every note from the start (read_restore_notes, a file in the way
// set aside as it does).
NotesSince read_restore_notes_since(const std::filesystem::path& data_dir, NotesMark& mark);

}  // namespace zeph_core::action
