/*
 * Drives the process from start to exit. The application context is built first, on a separate
 * thread; then GTK is initialised, the shell is created, and the first turn of the loop shows the
 * window before running set-up. Control never returns to the caller: the process ends through
 * exit_process.
 */
#include "shell/gtk/run_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log/hook.h"
#include "shell/gtk/process_exit.h"
#include "shell/own_stack_thread.h"

namespace zeph_app::shell {
namespace {

struct FirstTurn {
  Shell* shell;
  std::function<Dispatcher(Shell&)> setup;
};

AppContext build_context_on_own_stack(const AppEntry& entry) {
  AppContext context;
  const auto outcome = run_on_own_stack(
      kContextStackBytes, [&] { context = build_app_context(entry.page, entry.icons); });
  // Both failure cases end the process, so the context returned below was filled in by a worker
  // that has already been joined.
  switch (outcome.kind) {
    case OwnStackOutcome::Kind::Done:
      break;
    case OwnStackOutcome::Kind::ThreadFailed:
      zeph_core::log::report_panic("unable to create thread with 8MiB stack",
                                   zeph_core::log::kUnknownLocation);
      exit_process(101);
    case OwnStackOutcome::Kind::Panicked:
      std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                   outcome.panic_text.value_or("unknown error").c_str());
      exit_process(101);
  }
  return context;
}

}  // namespace

void run_app(int argc, char** argv, AppEntry entry) {
  zeph_core::log::install_terminate_handler();
  const AppContext context = build_context_on_own_stack(entry);

  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "ZEPH 啟動失敗: cannot open display: %s\n",
                 display != nullptr && display[0] != '\0' ? display : "(none)");
    exit_process(101);
  }
  g_set_application_name(context.product_name.c_str());

  // Lives as long as the process: the loop's callbacks point into it.
  auto* shell = new Shell(context, std::move(entry.options));
  // Queued before gtk_main so that set-up runs inside the loop; G_SOURCE_REMOVE makes it run once.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] {
          std::unique_ptr<FirstTurn> turn(static_cast<FirstTurn*>(data));
          turn->shell->show_and_load();
          if (turn->setup) turn->shell->set_dispatcher(turn->setup(*turn->shell));
        });
        return G_SOURCE_REMOVE;
      },
      new FirstTurn{shell, std::move(entry.setup)}, nullptr);

  // With the default on_closed, closing the window quits this loop; the process then ends without
  // destroying the shell.
  gtk_main();
  exit_process(0);
}

}  // namespace zeph_app::shell
