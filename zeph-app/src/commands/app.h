// The application's own commands: the version, the operations snapshot and the four window
// commands on the window "main" (a missing window is silent; the reply is always null).
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_app_commands(CommandTable& table);

}  // namespace zeph_app::commands
