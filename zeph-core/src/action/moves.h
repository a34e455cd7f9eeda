// The moves the delete manifests record, each with whether a restore undid it: what the
// history lists, and what a restore looks up to put back the very item its move made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "action/records.h"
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

// When a move happened, in milliseconds, for ordering: its delete's start when known, else
// the start of its stamp's second.
std::uint64_t moved_at_ms(const RecordedMove& move);

}  // namespace zeph_core::action
