// Every command family registers its commands here, one function per family file.
//
// Plugging in a body: each family file (commands/<family>.cpp) registers its commands with
// their arguments and a body function of the matching signature. A body whose work is not
// built yet answers not_built(call), "command {} is not built yet"; building the command
// means replacing that body's inside (and adding its tests beside the family file). The
// argument reading, the injected states and the reply rules stay as registered.
#pragma once

#include "commands/app.h"
#include "commands/config_cmd.h"
#include "commands/diagnostics.h"
#include "commands/library.h"
#include "commands/media.h"
#include "commands/scan.h"
#include "commands/sessions.h"
#include "commands/table.h"
#include "commands/transfer.h"
#include "commands/update_cmd.h"

namespace zeph_app::commands {

// Every family's commands: app, scan, media, library, sessions, config_cmd, diagnostics,
// transfer, update_cmd.
void register_all_commands(CommandTable& table);

}  // namespace zeph_app::commands
