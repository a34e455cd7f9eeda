// The update check. Log target zeph_app::commands::update_cmd.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_update_commands(CommandTable& table);

}  // namespace zeph_app::commands
