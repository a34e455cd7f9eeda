// Putting one moved photo back from the trash: the very item its move made, never another
// item of the same path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "action/moves.h"
#include "action/trash.h"

namespace zeph_core::action {

// Restores the latest move of `former_path` (byte for byte, or its lexically canonical form,
// which is how the trash records paths) that the manifests under `data_dir` record and no
// restore undid yet: the trash item that move made, known by its trash name, inode and time
// when the manifest names them, else the newest item of the path trashed while its delete
// ran. The restore is then noted for the history (action/restore_log.h). Errors: "trash list
// failed: {}"; "file not in system trash: {}" when no move of the path is left to undo; "the
// moved file is no longer in the trash: {}" when its item is gone (emptied, or put back by
// another program), whatever other items of the path the trash holds; "restore failed: {}".
// An occupied place is never overwritten. Manifests are not changed.
std::expected<void, std::string> restore_from_recycle_bin(Trash& trash,
                                                          const std::filesystem::path& data_dir,
                                                          std::string_view former_path);

// The same, with the moves looked up in `ledger`, which its caller keeps between restores so
// that each reads only what changed on disk since the last (action/moves.h). Restores through
// one ledger run one at a time.
std::expected<void, std::string> restore_from_recycle_bin(Trash& trash, MoveLedger& ledger,
                                                          const std::filesystem::path& data_dir,
                                                          std::string_view former_path);

// Every item of `items` (in their order) whose former location is `former_path` byte for byte
// or in its lexically canonical form.
std::vector<const TrashItem*> trash_items_of(const std::vector<TrashItem>& items,
                                             std::string_view former_path);

// Whether a listed item is the one a move recorded: the same trash name, and the same inode
// and time where both know them.
bool is_recorded_item(const TrashItem& listed, const TrashItem& recorded);

}  // namespace zeph_core::action
