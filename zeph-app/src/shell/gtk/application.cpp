#include "shell/gtk/application.h"

#include <memory>

#include "commands/media.h"
#include "runtime/window_port.h"
#include "shell/command_bridge.h"
#include "shell/gtk/folder_picker.h"

namespace zeph_app::shell {
namespace {

// The shell and its parts live until the process ends; the handle only points at them.
template <typename T>
std::shared_ptr<T> unowned(T& part) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &part);
}

}  // namespace

StartedApplication start_application(Shell& shell, const startup::SetupSteps& steps) {
  // Never deleted: the process ends without tearing it down (nothing is saved on the way out).
  auto* app = new runtime::AppHandle();
  app->set_event_sink(unowned<runtime::EventSink>(shell.events()));
  app->set_window(runtime::kMainWindow, unowned<runtime::WindowPort>(shell.window_port()));
  app->manage<commands::FolderPicker>(std::make_shared<GtkFolderPicker>());
  startup::setup_app(*app, steps);
  return {*app, command_dispatcher(*app)};
}

}  // namespace zeph_app::shell
