/*
 * Fills one command table by handing the same reference to each family's register function in
 * turn; nothing is returned or checked here.
 */
#include "commands/all_commands.h"

namespace zeph_app::commands {

void register_all_commands(CommandTable& table) {
  register_app_commands(table);
  register_scan_commands(table);
  register_media_commands(table);
  register_library_commands(table);
  register_session_commands(table);
  register_config_commands(table);
  register_diagnostics_commands(table);
  register_transfer_commands(table);
  register_update_commands(table);
}

}  // namespace zeph_app::commands
