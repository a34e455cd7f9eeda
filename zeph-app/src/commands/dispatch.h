// The native end of the page's command bridge. The shell hands every call of the page to
// dispatch_command; a name of the table is handled (a sync command has replied when it
// returns, an async one replies from its task), any other name is not, and the shell then
// rejects the call with not_found_text(name).
//
//   commands::ReplyHandle reply([=](commands::Answer a) { queue_reply(id, std::move(a)); });
//   if (!commands::dispatch_command(app, cmd, commands::Payload::value(std::move(args)),
//                                   "main", reply))
//     reply.reject(commands::not_found_text(cmd));
#pragma once

#include <string_view>

#include "commands/args.h"
#include "commands/reply.h"
#include "commands/table.h"
#include "runtime/app.h"

namespace zeph_app::commands {

// The table of all commands (commands/all_commands.cpp), built on first use.
const CommandTable& default_command_table();

// True when the name is in the table: the reply handle has then been taken over (moved
// from). False leaves the handle untouched and reads nothing.
bool dispatch_command(const CommandTable& table, runtime::AppHandle& app, std::string_view name,
                      Payload payload, std::string_view window, ReplyHandle& reply);
// The same over default_command_table().
bool dispatch_command(runtime::AppHandle& app, std::string_view name, Payload payload,
                      std::string_view window, ReplyHandle& reply);

}  // namespace zeph_app::commands
