// The library commands: the move to the trash and its undo, the action history and its
// export, the review reports, the keep-strategy catalogue, trial and overrides, and the
// keep-change notice. Log target zeph_app::commands::library.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_library_commands(CommandTable& table);

}  // namespace zeph_app::commands
