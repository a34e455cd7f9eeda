// The moves the delete manifests record, each with whether a restore undid it: what the
// history lists, and what a restore looks up to put back the very item its move made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action/records.h"
#include "action/restore_log.h"
#include "action/trash.h"

namespace zeph_core::action {

struct RecordedMove {
  std::string batch_id;    // the delete's, from the manifest's file name
  ActionHistoryEntry row;  // stamp in UTC as stored; status "restored" once a restore undid it
  std::optional<std::uint64_t> started_ms;  // the delete's start, when its id carries it
  std::optional<TrashItem> trashed;         // the item the move made, when the manifest names it
};

// Every move and missing file of every readable manifest under `data_dir`/manifests, in no
// particular order; a manifest that is not a readable file of ours is named in a WARN and set
// aside. A restore note naming its delete undoes that delete's move of the path; an older
// note without one undoes the latest move of its path before it that is not undone yet.
std::vector<RecordedMove> recorded_moves(const std::filesystem::path& data_dir);

// The recorded moves kept between calls, so that a run of restores costs what it restores
// rather than a read of the whole history each: a manifest is read again only when its file
// changed (name, identity, size, times), and only the restore notes written since the last
// look are read and applied. What it gives is what recorded_moves gives at that moment. Not
// thread-safe by itself: its owner holds `mutex()` around a refresh and the use of its
// answers.
class MoveLedger {
 public:
  // Brings the ledger up to date with the files under `data_dir` (a ledger of another data
  // directory starts afresh) and returns every move, as recorded_moves does.
  const std::vector<RecordedMove>& refresh(const std::filesystem::path& data_dir);

  // The moves of `path` (byte for byte) among the last refresh's, as indices into it in
  // ascending order.
  const std::vector<std::size_t>& moves_of(std::string_view path) const;

  std::mutex& mutex() { return mu_; }

 private:
  struct Stamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Manifest {
    std::string name;
    Stamp stamp;
    std::vector<RecordedMove> moves;  // as the file lists them, no note applied
  };

  bool refresh_manifests();
  void rebuild();
  void apply(const RestoreNote& note);

  std::mutex mu_;
  std::filesystem::path data_dir_;
  std::vector<Manifest> manifests_;  // in the order the folder lists them
  NotesMark notes_mark_;
  std::vector<RestoreNote> notes_;  // every note, in the order written
  std::uint64_t applied_until_ms_ = 0;
  std::vector<RecordedMove> moves_;
  std::unordered_map<std::string, std::vector<std::size_t>> all_of_path_;
  std::unordered_map<std::string, std::vector<std::size_t>> open_of_path_;  // no status when read
  std::map<std::pair<std::string, std::string>, std::size_t> by_batch_;     // likewise
  std::vector<std::size_t> none_;
};

// When a move happened, in milliseconds, for ordering: its delete's start when known, else
// the start of its stamp's second.
std::uint64_t moved_at_ms(const RecordedMove& move);

}  // namespace zeph_core::action
