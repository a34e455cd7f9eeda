// The program's road from main to the running window and back out.
#pragma once

#include <functional>

#include "page_assets/table.h"
#include "shell/dispatcher_port.h"
#include "shell/gtk/shell.h"

namespace zeph_app::shell {

struct AppEntry {
  page_assets::AssetTable page;   // the embedded page
  page_assets::AssetTable icons;  // "/icon.png"
  // Set-up, on the main thread on the first turn of the loop, once the window exists and its
  // page has started loading; returns the application's commands. The page's calls wait
  // until it returns.
  std::function<Dispatcher(Shell&)> setup;
  ShellOptions options;
};

// Builds the application context on a thread with an 8 MiB stack, starts GTK, creates the
// shell and runs the main loop; ends the process: 0 when the window has closed, 101 when start-up
// fails ("ZEPH 啟動失敗: ..." when no display can be opened) or a callback panics.
[[noreturn]] void run_app(int argc, char** argv, AppEntry entry);

}  // namespace zeph_app::shell
