// The diagnostics commands: the data folder, the browser and mail hand-offs, the crash record
// and its feedback, the page's analytics and error reports, the log console and the
// diagnostics archive. Log target zeph_app::commands::diagnostics.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_diagnostics_commands(CommandTable& table);

}  // namespace zeph_app::commands
