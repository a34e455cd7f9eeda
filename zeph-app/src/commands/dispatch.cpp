/*
 * Looks a command up by its exact name in a table filled once per process, and runs the entry it
 * finds with the app, payload, window and reply of the call.
 */
#include "commands/dispatch.h"

#include "commands/all_commands.h"

namespace zeph_app::commands {

const CommandTable& default_command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

bool dispatch_command(const CommandTable& table, runtime::AppHandle& app, std::string_view name,
                      Payload payload, std::string_view window, ReplyHandle& reply) {
  const CommandTable::Entry* entry = table.find(name);
  if (entry == nullptr) return false;
  // The reply is moved from only here, after the lookup succeeded, so on false the caller can
  // still reject it.
  entry->run(Invocation{&app, std::move(payload), std::string(window), std::move(reply)});
  return true;
}

bool dispatch_command(runtime::AppHandle& app, std::string_view name, Payload payload,
                      std::string_view window, ReplyHandle& reply) {
  return dispatch_command(default_command_table(), app, name, std::move(payload), window, reply);
}

}  // namespace zeph_app::commands
