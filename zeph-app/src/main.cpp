// Tidewright: the process entry.
//
//   Tidewright                 the application
//   Tidewright --automation    the same, driven by a WebDriver session (WebKitWebDriver starts
//                              it so): the view is the session's browsing context
#include <string_view>
#include <utility>

#include "page_assets/embedded.h"
#include "shell/gtk/application.h"
#include "shell/gtk/run_app.h"

int main(int argc, char** argv) {
  zeph_app::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  zeph_app::shell::run_app(argc, argv,
                           {.page = zeph_app::page_assets::kPageAssets,
                            .icons = zeph_app::page_assets::kIconAssets,
                            .setup =
                                [](zeph_app::shell::Shell& shell) {
                                  return zeph_app::shell::start_application(shell).dispatcher;
                                },
                            .options = std::move(options)});
}
