// The application's commands behind the bridge: each call of the page goes to the command
// table with its arguments as JSON text (read inside the command, so an async command's text
// is parsed on the runtime, not on the main thread) and its answer back to the page.
#pragma once

#include "runtime/app.h"
#include "shell/dispatcher_port.h"

namespace zeph_app::shell {

// Answers every name: a name the table does not hold is rejected with
// "Command {name} not found". The app must outlive the dispatcher.
Dispatcher command_dispatcher(runtime::AppHandle& app);

}  // namespace zeph_app::shell
