// The write-ahead record of one delete, "delete-<batch id>.journal" beside the manifests.
// Every path the delete may move is written and synced to disk before the first move, and
// every outcome is noted as it happens, so a delete cut short at any instant (a crash, a kill,
// a power cut) is completed at the next start: what moved is listed by the history and can be
// put back, what did not move is dropped. Only a path the journal names is ever claimed.
//
// One JSON object a line: {"batch_id":…,"started_ms":…,"roots":[…]} first, then
// {"pending":path,"announced_ms":…} for each path before the first move, and
// {"moved":path,"size_bytes":n,"trash_file":…} or {"failed":path} after each move (times in
// milliseconds since 1970; the trash keys as in a manifest). A line a reader cannot take, a
// torn last one included, marks the journal as damaged: what can be read is used and the
// journal is set aside.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "action/trash.h"

namespace zeph_core::action {

// The outcomes noted since the last flush to disk are flushed once this much time has passed,
// so that the journal's modification time on disk trails the last move by little.
inline constexpr std::chrono::milliseconds kJournalSyncEvery{1000};

// How long after the journal's last write a move it announced may still have happened: the
// move in hand when the delete was cut short, and the outcomes since the last flush.
inline constexpr std::chrono::seconds kSettleGrace{5};

class DeleteJournal {
 public:
  // Creates the journal and holds it locked while the delete runs; `roots` are its scope.
  // A journal that cannot be made or written is logged at WARN and says so through `error`;
  // the delete must then stop, for it has no record to be completed from.
  DeleteJournal(const std::filesystem::path& data_dir, std::string_view batch_id,
                std::span<const std::string> roots = {});
  ~DeleteJournal();
  DeleteJournal(const DeleteJournal&) = delete;
  DeleteJournal& operator=(const DeleteJournal&) = delete;

  // Writes the paths about to move and flushes them to disk before returning; false when
  // they are not on disk.
  bool announce(std::span<const std::string> paths);
  // Notes an outcome; false when this or an earlier write failed.
  bool moved(std::string_view path, std::uint64_t size_bytes,
             const std::optional<TrashItem>& trashed = std::nullopt);
  bool failed(std::string_view path);

  // Why the journal cannot record ("{path}: {reason}"); empty while it can.
  const std::string& error() const { return error_; }

  // The delete ended and its manifest holds every move (`recorded`): the journal goes, and
  // so does a manifests folder it made that stayed empty. Otherwise it stays for the next
  // start to complete.
  void finish(bool recorded);

  // Nothing moved and nothing will: the journal goes whatever it holds.
  void abandon();

 private:
  bool append(const std::string& line, bool sync);
  void close() noexcept;

  std::filesystem::path dir_;
  std::filesystem::path path_;
  bool made_dir_ = false;
  bool created_ = false;
  int fd_ = -1;
  std::string error_;
  std::chrono::steady_clock::time_point synced_at_{};
};

struct ReconcileSummary {
  std::size_t journals = 0;   // completed (and removed, or set aside when damaged)
  std::size_t moved = 0;      // files listed from them
  std::size_t not_moved = 0;  // announced files that never moved
  std::size_t missing = 0;    // of those, the ones gone from their place but not to the trash
  std::size_t damaged = 0;    // journals that were damaged
};

// Completes every journal under `data_dir`/manifests that no running delete holds, into the
// batch's manifest (with what a manifest of it already lists):
// - moves it recorded are listed, with the trash item each made;
// - an announced file gone from its place is moved when the trash holds an item of it trashed
//   from its announcement to `kSettleGrace` after the journal's last write (trash records keep
//   the second only, so those seconds count), and "missing" otherwise; a file still in place
//   is dropped; the empty trash records a move cut short left for announced files are removed;
// - nothing else is claimed: a trash item of a path the journal does not name is never the
//   delete's, whenever it was trashed;
// - a damaged journal (a line that cannot be read) lists what it still names and is then set
//   aside as "<name>.damaged-…" with a WARN, never deleted.
// A journal whose outcome cannot be settled (the trash cannot be read, the manifest cannot be
// written) stays for the next start. Logs one line per journal: INFO, WARN when damaged.
ReconcileSummary reconcile_delete_journals(Trash& trash, const std::filesystem::path& data_dir);

}  // namespace zeph_core::action
