/*
 * Binds synchronous commands to small body functions that take the call and return the result to
 * reply with. The window bodies differ only in the lambda they pass to one shared helper, which
 * finds the window and runs the lambda on it. Bodies that reach the application through the call
 * are registered with kInjectApp; the version body ignores its call and takes kNoInject.
 */
#include "commands/app.h"

#include <string>
#include <vector>

#include "ops/registry.h"
#include "version.h"

namespace zeph_app::commands {
namespace {

std::string get_app_version_body(SyncCall&) {
  return std::string(zeph_core::version());
}

std::expected<std::vector<ops::OpEntry>, std::string> ops_status_body(SyncCall& call) {
  auto ops = call.app().state<ops::OpRegistry>();
  // Unlike a missing window, which still gives null, a missing registry rejects the command with a
  // text the page can show.
  if (!ops) return std::unexpected(state_not_managed_text("ops", call.name()));
  return ops::ops_snapshot(*ops);
}

// Runs the request on the window "main" when there is one.
template <typename F>
Null on_main_window(SyncCall& call, F request) {
  // The window is looked up anew on each call, and the request runs at most once, while the lookup
  // result is still held.
  if (auto window = call.app().window(runtime::kMainWindow)) request(*window);
  return Null{};
}

Null window_minimize_body(SyncCall& call) {
  return on_main_window(call, [](runtime::WindowPort& w) { w.minimize(); });
}

// A toggle: restore a maximised window, maximise any other (also when the question fails).
Null window_maximize_body(SyncCall& call) {
  return on_main_window(call, [](runtime::WindowPort& w) {
    if (w.is_maximized().value_or(false)) {
      w.unmaximize();
    } else {
      w.maximize();
    }
  });
}

Null window_close_body(SyncCall& call) {
  return on_main_window(call, [](runtime::WindowPort& w) { w.close(); });
}

Null open_devtools_body(SyncCall& call) {
  return on_main_window(call, [](runtime::WindowPort& w) { w.open_devtools(); });
}

}  // namespace

void register_app_commands(CommandTable& t) {
  t.add_sync("get_app_version", kNoInject, args<>(), &get_app_version_body);
  t.add_sync("ops_status", kInjectApp, args<>(), &ops_status_body);
  t.add_sync("window_minimize", kInjectApp, args<>(), &window_minimize_body);
  t.add_sync("window_maximize", kInjectApp, args<>(), &window_maximize_body);
  t.add_sync("window_close", kInjectApp, args<>(), &window_close_body);
  t.add_sync("open_devtools", kInjectApp, args<>(), &open_devtools_body);
}

}  // namespace zeph_app::commands
