// Tidewright inside its shell: the application handle of the process, joined to the shell's
// page bridge (events), window "main" and folder picker, then set up.
#pragma once

#include "runtime/app.h"
#include "shell/dispatcher_port.h"
#include "shell/gtk/shell.h"
#include "startup/setup.h"

namespace zeph_app::shell {

struct StartedApplication {
  runtime::AppHandle& app;  // lives until the process ends
  Dispatcher dispatcher;    // the application's commands for the bridge
};

// Makes the process's application handle, gives it the shell's event sink, window and
// picker, runs set-up and answers the commands. Main thread, once the window exists.
StartedApplication start_application(Shell& shell, const startup::SetupSteps& steps = {});

}  // namespace zeph_app::shell
