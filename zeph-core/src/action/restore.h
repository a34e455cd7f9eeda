// Putting one moved photo back from the trash.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "action/trash.h"

namespace zeph_core::action {

// Restores the newest trash item whose former location is `former_path` byte for byte (or
// its lexically canonical form, which is how the trash records paths). Errors: "trash list
// failed: {}", "file not in system trash: {}", "restore failed: {}"; an occupied place is
// never overwritten. Manifests are not changed.
std::expected<void, std::string> restore_from_recycle_bin(Trash& trash,
                                                          std::string_view former_path);

// The first (newest) of `items` whose former location is `former_path` byte for byte or in
// its lexically canonical form; nullptr when none is.
const TrashItem* newest_trash_item_of(const std::vector<TrashItem>& items,
                                      std::string_view former_path);

}  // namespace zeph_core::action
