// The action history: every moved photo, rebuilt from the delete manifests on each call,
// and its CSV export.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "action/records.h"

namespace zeph_core::action {

// Every moved file of every readable manifest under `data_dir`/manifests, stamps in local
// time, newest first (then by path); a move that a later restore undid has the status
// "restored" (action/restore_log.h), a file an interrupted delete could not find "missing".
// An unreadable folder gives nothing. A manifest that is not a readable file of ours (cut
// short, garbled, a folder in its place) is named in a WARN and set aside; the others list.
std::vector<ActionHistoryEntry> list_delete_manifests(const std::filesystem::path& data_dir);

// "moved_at,path,status" and one fully quoted line per entry, each ending in "\n"; the status
// is "moved", "restored" or "missing".
std::string history_csv_text(std::span<const ActionHistoryEntry> entries);

// Writes "Tidewright-action-history-<epoch secs>.csv" into `downloads_dir()` as a new file (a
// suffixed name when that one is taken, action/export_file.h); the path written, or
// "write failed {path}: {error}".
std::expected<std::string, std::string> export_action_history_csv(
    const std::filesystem::path& data_dir);

// The export folder: the XDG download folder when user-dirs.dirs names one, else
// USERPROFILE/Downloads, else HOME/Downloads, made with its parents when missing; "." without
// either variable. Never fails: a folder it cannot make fails the caller's write.
std::filesystem::path downloads_dir();

}  // namespace zeph_core::action
