#include "action/restore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "action/moves.h"
#include "action/restore_log.h"
#include "dates/dates.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {

// A manifest's stamp is written once all its moves are made; its second is kept.
constexpr std::chrono::seconds kStampGrace{2};

// Purely lexical: absolute against the working folder, "." and ".." and repeated or
// trailing separators resolved, symlinks untouched.
std::string lexically_canonical(std::string_view path) {
  fs::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::string(path);
    p = cwd / p;
  }
  std::string text = p.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool same_path(std::string_view candidate, std::string_view given, std::string_view canonical) {
  return candidate == given || candidate == canonical;
}

// The latest move of the path no restore undid yet, looking at the moves in the order the
// ledger lists them.
std::optional<RecordedMove> move_to_undo(MoveLedger& ledger, const fs::path& data_dir,
                                         std::string_view given, std::string_view canonical) {
  const std::vector<RecordedMove>& moves = ledger.refresh(data_dir);
  std::vector<std::size_t> of_path = ledger.moves_of(given);
  if (canonical != given) {
    const auto& more = ledger.moves_of(canonical);
    of_path.insert(of_path.end(), more.begin(), more.end());
    std::sort(of_path.begin(), of_path.end());
  }
  const RecordedMove* latest = nullptr;
  for (std::size_t i : of_path) {
    const RecordedMove& move = moves[i];
    if (move.row.status) continue;
    if (!latest || moved_at_ms(move) >= moved_at_ms(*latest)) latest = &move;
  }
  return latest ? std::optional(*latest) : std::nullopt;
}

// The item the move made: by its record when the manifest names it; else the newest item of
// the path trashed between the delete's start and its manifest's stamp, as far as those are
// known.
const TrashItem* item_of_move(const std::vector<TrashItem>& items, const RecordedMove& move,
                              std::string_view given, std::string_view canonical) {
  if (move.trashed) {
    for (const auto& item : items)
      if (is_recorded_item(item, *move.trashed)) return &item;
    return nullptr;
  }
  std::optional<std::chrono::sys_seconds> from;
  if (move.started_ms)
    from = std::chrono::sys_seconds(
        std::chrono::seconds(static_cast<std::int64_t>(*move.started_ms / 1000)));
  std::optional<std::chrono::sys_seconds> to;
  if (const auto secs = dates::stamp_utc_secs(move.row.moved_ts))
    to = std::chrono::sys_seconds(std::chrono::seconds(*secs)) + kStampGrace;
  for (const auto& item : items) {
    if (!same_path(item.original.native(), given, canonical)) continue;
    if (item.deleted && ((from && *item.deleted < *from) || (to && *item.deleted > *to))) continue;
    return &item;
  }
  return nullptr;
}

}  // namespace

std::vector<const TrashItem*> trash_items_of(const std::vector<TrashItem>& items,
                                             std::string_view former_path) {
  const std::string canonical = lexically_canonical(former_path);
  std::vector<const TrashItem*> out;
  for (const auto& item : items)
    if (same_path(item.original.native(), former_path, canonical)) out.push_back(&item);
  return out;
}

bool is_recorded_item(const TrashItem& listed, const TrashItem& recorded) {
  if (listed.stored != recorded.stored) return false;
  if (listed.file_id != 0 && recorded.file_id != 0 && listed.file_id != recorded.file_id)
    return false;
  return !listed.deleted || !recorded.deleted || *listed.deleted == *recorded.deleted;
}

std::expected<void, std::string> restore_from_recycle_bin(Trash& trash, const fs::path& data_dir,
                                                          std::string_view former_path) {
  MoveLedger ledger;
  return restore_from_recycle_bin(trash, ledger, data_dir, former_path);
}

std::expected<void, std::string> restore_from_recycle_bin(Trash& trash, MoveLedger& ledger,
                                                          const fs::path& data_dir,
                                                          std::string_view former_path) {
  // Held to the end: two restores of one path at once must not both take its latest move.
  const std::lock_guard lock(ledger.mutex());
  const std::string canonical = lexically_canonical(former_path);
  const auto move = move_to_undo(ledger, data_dir, former_path, canonical);
  if (!move) return std::unexpected(fmt::format("file not in system trash: {}", former_path));
  auto candidates = trash.list_for(fs::path(canonical));
  if (!candidates) return std::unexpected(fmt::format("trash list failed: {}", candidates.error()));
  const TrashItem* item = item_of_move(*candidates, *move, former_path, canonical);
  std::vector<TrashItem> all;
  if (item == nullptr) {
    // The narrowed search can miss items another program named its own way.
    auto listed = trash.list();
    if (!listed) return std::unexpected(fmt::format("trash list failed: {}", listed.error()));
    all = std::move(*listed);
    item = item_of_move(all, *move, former_path, canonical);
  }
  if (item == nullptr)
    return std::unexpected(
        fmt::format("the moved file is no longer in the trash: {}", former_path));
  if (auto restored = trash.restore(*item); !restored)
    return std::unexpected(fmt::format("restore failed: {}", restored.error()));
  note_restored(data_dir, move->row.path, move->batch_id);
  return {};
}

}  // namespace zeph_core::action
