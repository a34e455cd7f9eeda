// The write-ahead record of one delete, "delete-<batch id>.journal" beside the manifests.
// Each group of paths is written and synced to disk before any of them moves, and every
// outcome is noted as it happens, so a delete cut short at any instant (a crash, a kill, a
// power cut) is completed at the next start: what moved is listed by the history and can be
// put back, what did not move is dropped.
//
// One JSON object a line: {"batch_id":…,"started_ms":…,"roots":[…]} first, then
// {"pending":path,"announced_ms":…} before a move and {"moved":path,"size_bytes":n} or
// {"failed":path} after it (times in milliseconds since 1970). Every line a reader cannot
// take, a torn last one included, marks the journal as damaged: what can be read is used, the
// moves it lost are found by the trash's own records, and the journal is set aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "action/trash.h"

namespace zeph_core::action {

// Paths announced (and synced) at once: one flush to disk per this many moves.
inline constexpr std::size_t kJournalBatch = 64;

class DeleteJournal {
 public:
  // Creates the journal and holds it locked while the delete runs; `roots` bound what it may
  // move. When the manifests folder cannot be made, nothing is recorded (the manifest's own
  // warning follows); any other failure is logged once and the delete goes on unrecorded.
  DeleteJournal(const std::filesystem::path& data_dir, std::string_view batch_id,
                std::span<const std::string> roots = {});
  ~DeleteJournal();
  DeleteJournal(const DeleteJournal&) = delete;
  DeleteJournal& operator=(const DeleteJournal&) = delete;

  // Writes the paths about to move and flushes them to disk before returning.
  void announce(std::span<const std::string> paths);
  void moved(std::string_view path, std::uint64_t size_bytes);
  void failed(std::string_view path);

  // The delete ended and its manifest holds every move (`recorded`): the journal goes, and
  // so does a manifests folder it made that stayed empty. Otherwise it stays for the next
  // start to complete.
  void finish(bool recorded);

 private:
  void append(const std::string& line, bool sync);
  void close() noexcept;

  std::filesystem::path dir_;
  std::filesystem::path path_;
  bool made_dir_ = false;
  bool created_ = false;
  int fd_ = -1;
};

struct ReconcileSummary {
  std::size_t journals = 0;   // completed (and removed, or set aside when damaged)
  std::size_t moved = 0;      // files listed from them
  std::size_t not_moved = 0;  // announced files that never moved
  std::size_t missing = 0;    // of those, the ones gone from their place but not to the trash
  std::size_t damaged = 0;    // journals that were damaged
  std::size_t recovered = 0;  // moves a damaged journal lost, found by the trash's records
};

// Completes every journal under `data_dir`/manifests that no running delete holds, into the
// batch's manifest (with what a manifest of it already lists):
// - moves it recorded are listed;
// - an announced file gone from its place is moved when the trash holds it from no earlier
//   than its announcement (trash records keep the second only, so that second counts), and
//   "missing" otherwise; a file still in place is dropped; the empty trash records a move cut
//   short left for announced files are removed;
// - a damaged journal (a line that cannot be read) also lists the trash items deleted while
//   it ran (from its start to its last write) from inside its scope when it names one; it is
//   then set aside as "<name>.damaged-…" with a WARN, never deleted.
// A journal whose outcome cannot be settled (the trash cannot be read, the manifest cannot be
// written) stays for the next start. Logs one line per journal: INFO, WARN when damaged.
ReconcileSummary reconcile_delete_journals(Trash& trash, const std::filesystem::path& data_dir);

}  // namespace zeph_core::action
