// Moving the photos the user marked to the trash, with a manifest for the history.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "action/records.h"
#include "action/trash.h"

namespace zeph_core::action {

// Called after every path, moved or failed: done counts from 1, the last call has done == total.
using DeleteProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A long delete rewrites its manifest after this many moves and again each time the count
// doubles, so the history shows at least half of a delete that is cut short even before the
// next start completes it from its journal. Each rewrite writes the whole manifest: at a
// fixed step they would cost the square of the delete's size, doubling keeps them under
// twice the final manifest.
inline constexpr std::size_t kManifestCheckpointMoves = 200;

// Moves each path (as given, in order) to the trash. Refuses before touching anything when
// not confirmed or when a path lies outside the roots. Writes "delete-<batch id>.json" under
// `data_dir`/manifests when at least one file moved, also when an exception leaves the loop
// (the exception then goes on). A manifest failure is logged and never fails the call. Every
// path is announced in the delete's journal before the first move (action/journal.h), which
// goes when the manifest is written. A journal that cannot be written stops the delete before
// its next move: "delete stopped: its journal cannot be written ({why}); {n} of {total} files
// were moved to the trash, the others were left in place" (what moved is in the manifest).
std::expected<DeleteResult, std::string> delete_to_recycle_bin(
    Trash& trash, const std::filesystem::path& data_dir, std::span<const std::string> paths,
    bool confirm, std::span<const std::string> roots, const DeleteProgressFn& progress,
    std::string_view batch_id);

}  // namespace zeph_core::action
