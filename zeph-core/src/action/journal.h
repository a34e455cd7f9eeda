// The write-ahead record of one delete, "delete-<batch id>.journal" beside the manifests.
// Each group of paths is written and synced to disk before any of them moves, and every
// outcome is noted as it happens, so a delete cut short at any instant (a crash, a kill, a
// power cut) is completed at the next start: what moved is listed by the history and can be
// put back, what did not move is dropped.
//
// One JSON object a line: {"batch_id":…} first, then {"pending":path} before a move and
// {"moved":path,"size_bytes":n} or {"failed":path} after it. A torn last line is ignored.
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
  // Creates the journal and holds it locked while the delete runs. When the manifests folder
  // cannot be made, nothing is recorded (the manifest's own warning follows); any other
  // failure is logged once and the delete goes on unrecorded.
  DeleteJournal(const std::filesystem::path& data_dir, std::string_view batch_id);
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
  std::size_t journals = 0;   // completed and removed
  std::size_t moved = 0;      // files listed from them
  std::size_t not_moved = 0;  // announced files that never moved
};

// Completes every journal under `data_dir`/manifests that no running delete holds: moves it
// recorded, and announced files that are gone from their place and found in the trash, are
// written to the batch's manifest (with what a manifest of it already lists); files still in
// place are dropped. A journal whose outcome cannot be settled (the trash cannot be read, the
// manifest cannot be written) stays for the next start. Logs one INFO line per journal.
ReconcileSummary reconcile_delete_journals(Trash& trash, const std::filesystem::path& data_dir);

}  // namespace zeph_core::action
