// The window commands of the application over GTK: minimise, maximise and restore, close,
// and the web view's developer tools.
#pragma once

#include "shell/gtk/main_window.h"

namespace zeph_app::shell {

// Each request goes to the window manager and returns at once; a request after the window is
// gone does nothing. Callable from any thread: requests from another thread are carried to
// the main loop.
class GtkWindowPort {
 public:
  explicit GtkWindowPort(MainWindow& window) : window_(window) {}

  void minimize();
  bool is_maximized() const { return window_.is_maximized(); }
  void maximize();
  void unmaximize();
  // The same request as the frame's close button: the window closes through its normal path.
  void close();
  void open_devtools();

 private:
  enum class Request { Minimize, Maximize, Unmaximize, Close, OpenDevtools };
  void request(Request r);
  void apply(Request r);

  MainWindow& window_;
};

}  // namespace zeph_app::shell
