#include "action/moves.h"

#include <sys/stat.h>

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

// A file's identity and the times a rewrite moves.
template <typename Stamp>
std::optional<Stamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::uint64_t moved_at_ms(const RecordedMove& move) {
  return move.started_ms.value_or(stamp_ms(move.row.moved_ts, 0));
}

std::vector<RecordedMove> recorded_moves(const fs::path& data_dir) {
  MoveLedger ledger;
  return ledger.refresh(data_dir);
}

const std::vector<RecordedMove>& MoveLedger::refresh(const fs::path& data_dir) {
  if (data_dir != data_dir_) {
    data_dir_ = data_dir;
    manifests_.clear();
    notes_mark_ = {};
    notes_.clear();
    moves_.clear();
    rebuild();
  }
  bool rebuild_all = refresh_manifests();
  NotesSince since = read_restore_notes_since(data_dir_, notes_mark_);
  if (since.from_start) {
    rebuild_all = rebuild_all || !since.notes.empty() || !notes_.empty();
    notes_ = std::move(since.notes);
  } else {
    // Notes in the order of their moments are applied as they come; one that goes back in
    // time may change what an older note without a delete undid, so all are applied again.
    std::uint64_t at = applied_until_ms_;
    for (const RestoreNote& note : since.notes) {
      if (restored_at(note) < at) rebuild_all = true;
      at = std::max(at, restored_at(note));
    }
    if (!rebuild_all)
      for (const RestoreNote& note : since.notes) apply(note);
    notes_.insert(notes_.end(), std::make_move_iterator(since.notes.begin()),
                  std::make_move_iterator(since.notes.end()));
  }
  if (rebuild_all) rebuild();
  return moves_;
}

const std::vector<std::size_t>& MoveLedger::moves_of(std::string_view path) const {
  const auto it = all_of_path_.find(std::string(path));
  return it == all_of_path_.end() ? none_ : it->second;
}

bool MoveLedger::refresh_manifests() {
  // Names first: a damaged manifest is renamed while the folder is read.
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(manifests_dir(data_dir_), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) files.push_back(it->path());
  }
  std::unordered_map<std::string, std::size_t> kept;
  for (std::size_t i = 0; i < manifests_.size(); ++i) kept.emplace(manifests_[i].name, i);
  std::vector<Manifest> now;
  bool changed = false;
  for (const fs::path& file : files) {
    const std::string name = file.filename().native();
    // Taken before the read: a change after it shows as another stamp next time.
    const auto stamp = stamp_of<Stamp>(file);
    if (!stamp) {
      changed = true;
      continue;  // gone since the folder was read
    }
    if (const auto it = kept.find(name);
        it != kept.end() && manifests_[it->second].stamp == *stamp) {
      changed = changed || it->second != now.size();
      now.push_back(std::move(manifests_[it->second]));
      continue;
    }
    changed = true;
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
    Manifest m{name, *stamp, {}};
    m.moves.reserve(rows->size());
    for (auto& row : *rows)
      m.moves.push_back({batch_id, std::move(row.row), batch_ms, std::move(row.trashed)});
    now.push_back(std::move(m));
  }
  changed = changed || now.size() != manifests_.size();
  manifests_ = std::move(now);
  return changed;
}

void MoveLedger::rebuild() {
  moves_.clear();
  all_of_path_.clear();
  open_of_path_.clear();
  by_batch_.clear();
  for (const Manifest& m : manifests_) moves_.insert(moves_.end(), m.moves.begin(), m.moves.end());
  for (std::size_t i = 0; i < moves_.size(); ++i) {
    all_of_path_[moves_[i].row.path].push_back(i);
    if (moves_[i].row.status) continue;
    open_of_path_[moves_[i].row.path].push_back(i);
    by_batch_.emplace(std::pair(moves_[i].batch_id, moves_[i].row.path), i);
  }
  std::vector<const RestoreNote*> sorted;
  sorted.reserve(notes_.size());
  for (const RestoreNote& note : notes_) sorted.push_back(&note);
  std::stable_sort(sorted.begin(), sorted.end(), [](const RestoreNote* a, const RestoreNote* b) {
    return restored_at(*a) < restored_at(*b);
  });
  applied_until_ms_ = 0;
  for (const RestoreNote* note : sorted) apply(*note);
}

void MoveLedger::apply(const RestoreNote& note) {
  applied_until_ms_ = std::max(applied_until_ms_, restored_at(note));
  if (note.batch_id) {
    const auto it = by_batch_.find({*note.batch_id, note.path});
    if (it != by_batch_.end()) moves_[it->second].row.status = "restored";
    return;
  }
  // An older note names no delete: its restore took the newest item of the path, so it
  // undid the latest move of the path before it.
  const auto it = open_of_path_.find(note.path);
  if (it == open_of_path_.end()) return;
  std::optional<std::size_t> undone;
  for (std::size_t i : it->second) {
    if (moves_[i].row.status || moved_at_ms(moves_[i]) > restored_at(note)) continue;
    if (!undone || moved_at_ms(moves_[i]) >= moved_at_ms(moves_[*undone])) undone = i;
  }
  if (undone) moves_[*undone].row.status = "restored";
}

}  // namespace zeph_core::action
