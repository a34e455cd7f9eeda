// Tidewright: the shell around the application.
//
// Set-up and the command table plug in at `setup` below. Until the application core is wired
// in, set-up starts the data directory, the file log and the thumbnail self-check, and the
// commands are the version and the window commands. The core's setup_app (the managed states,
// the heartbeat, the rest of its steps) and dispatch_command take their place.
#include <string>
#include <string_view>

#include "data_dir/data_dir.h"
#include "log/crash.h"
#include "log/setup.h"
#include "page_assets/embedded.h"
#include "shell/gtk/run_app.h"
#include "thumb_protocol/self_check.h"
#include "version.h"

namespace {

using zeph_app::shell::Dispatcher;
using zeph_app::shell::ReplyFn;
using zeph_app::shell::Shell;

Dispatcher setup(Shell& shell) {
  zeph_core::data_dir::init_data_dir_override();
  zeph_core::log::init_logging(zeph_core::data_dir::logs_dir());
  zeph_core::log::set_crash_version(zeph_core::version());
  zeph_app::thumb_protocol::run_startup_thumb_self_check();

  auto& window = shell.window_port();
  return
      [&window](std::string_view name, std::string_view, std::string_view, ReplyFn reply) -> bool {
        if (name == "get_app_version") {
          reply(true, "\"" + std::string(zeph_core::version()) + "\"");
        } else if (name == "window_minimize") {
          window.minimize();
          reply(true, "null");
        } else if (name == "window_maximize") {
          if (window.is_maximized()) {
            window.unmaximize();
          } else {
            window.maximize();
          }
          reply(true, "null");
        } else if (name == "window_close") {
          window.close();
          reply(true, "null");
        } else if (name == "open_devtools") {
          window.open_devtools();
          reply(true, "null");
        } else {
          return false;
        }
        return true;
      };
}

}  // namespace

int main(int argc, char** argv) {
  zeph_app::shell::run_app(argc, argv,
                           {.page = zeph_app::page_assets::kPageAssets,
                            .icons = zeph_app::page_assets::kIconAssets,
                            .setup = setup,
                            .options = {}});
}
