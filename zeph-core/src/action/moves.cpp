#include "action/moves.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "action/manifest.h"
#include "action/restore_log.h"
#include "dates/dates.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";
constexpr std::string_view kPrefix = "delete-";
constexpr std::string_view kSuffix = ".json";

// A stamp in milliseconds: the second's start for a move, its end for a restore, so that a
// restore within the second of a move counts as after it.
std::uint64_t stamp_ms(std::string_view stamp, std::uint64_t within_second) {
  const auto secs = dates::stamp_utc_secs(stamp);
  return secs && *secs >= 0 ? static_cast<std::uint64_t>(*secs) * 1000 + within_second : 0;
}

std::uint64_t restored_at(const RestoreNote& n) {
  return n.restored_ms.value_or(stamp_ms(n.restored_ts, 999));
}

void mark_restored(std::vector<RecordedMove>& moves, std::vector<RestoreNote> notes) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> moves_of;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> by_batch;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].row.status) continue;
    moves_of[moves[i].row.path].push_back(i);
    by_batch.emplace(
        std::pair<std::string_view, std::string_view>(moves[i].batch_id, moves[i].row.path), i);
  }
  std::stable_sort(notes.begin(), notes.end(), [](const RestoreNote& a, const RestoreNote& b) {
    return restored_at(a) < restored_at(b);
  });
  for (const RestoreNote& note : notes) {
    if (note.batch_id) {
      const auto it = by_batch.find({*note.batch_id, note.path});
      if (it != by_batch.end()) moves[it->second].row.status = "restored";
      continue;
    }
    // An older note names no delete: its restore took the newest item of the path, so it
    // undid the latest move of the path before it.
    const auto it = moves_of.find(note.path);
    if (it == moves_of.end()) continue;
    std::optional<std::size_t> undone;
    for (std::size_t i : it->second) {
      if (moves[i].row.status || moved_at_ms(moves[i]) > restored_at(note)) continue;
      if (!undone || moved_at_ms(moves[i]) >= moved_at_ms(moves[*undone])) undone = i;
    }
    if (undone) moves[*undone].row.status = "restored";
  }
}

}  // namespace

std::uint64_t moved_at_ms(const RecordedMove& move) {
  return move.started_ms.value_or(stamp_ms(move.row.moved_ts, 0));
}

std::vector<RecordedMove> recorded_moves(const fs::path& data_dir) {
  std::vector<RecordedMove> moves;
  // Names first: a damaged manifest is renamed while the folder is read.
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(manifests_dir(data_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    const std::string name = file.filename().native();
    const std::string batch_id =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto batch_ms = batch_started_ms(batch_id);
    auto text = read_manifest_file(file);
    if (!text) {
      if (text.error().problem == ManifestProblem::Damaged)
        set_aside_damaged_manifest(file, text.error().reason);
      else if (text.error().problem == ManifestProblem::Unavailable)
        ZLOG_WARN("delete manifest {} not read now: {}", file.native(), text.error().reason);
      continue;
    }
    auto rows = manifest_moves(*text);
    if (!rows) {
      set_aside_damaged_manifest(file, rows.error());
      continue;
    }
    for (auto& row : *rows)
      moves.push_back({batch_id, std::move(row.row), batch_ms, std::move(row.trashed)});
  }
  mark_restored(moves, read_restore_notes(data_dir));
  return moves;
}

}  // namespace zeph_core::action
