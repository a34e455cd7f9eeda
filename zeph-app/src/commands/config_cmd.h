// The settings and cache commands: load and save the settings, the cache panel's information
// and statistics, and clearing the caches. Log target zeph_app::commands::config_cmd.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_config_commands(CommandTable& table);

}  // namespace zeph_app::commands
