// The window commands of the application over GTK: minimise, maximise and restore, close,
// and the web view's developer tools.
#pragma once

#include <optional>

#include "runtime/window_port.h"
#include "shell/gtk/main_window.h"

namespace zeph_app::shell {

// Each request goes to the window manager and returns at once; a request after the window is
// gone does nothing. Callable from any thread: requests from another thread are carried to
// the main loop.
class GtkWindowPort final : public runtime::WindowPort {
 public:
  explicit GtkWindowPort(MainWindow& window) : window_(window) {}

  void minimize() override;
  // From the window's last state event: the question cannot fail.
  std::optional<bool> is_maximized() override { return window_.is_maximized(); }
  void maximize() override;
  void unmaximize() override;
  // The same request as the frame's close button: the window closes through its normal path.
  void close() override;
  void open_devtools() override;

 private:
  enum class Request { Minimize, Maximize, Unmaximize, Close, OpenDevtools };
  void request(Request r);
  void apply(Request r);

  MainWindow& window_;
};

}  // namespace zeph_app::shell
