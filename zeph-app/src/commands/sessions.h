// The session and keep-decision commands: the saved scans with their review state, and the
// remembered keep flags of a folder. Log target zeph_app::commands::sessions.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_session_commands(CommandTable& table);

}  // namespace zeph_app::commands
