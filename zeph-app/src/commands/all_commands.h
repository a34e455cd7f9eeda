// Every command family registers its commands here, one function per family file.
//
// Each family file (commands/<family>.cpp) registers its commands with their arguments and a
// body function of the matching signature; its tests sit beside it.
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
