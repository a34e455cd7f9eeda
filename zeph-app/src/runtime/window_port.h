// The native window as the window commands see it. The shell implements it over its GTK
// window; tests use a fake. Every request runs on the main thread; a request that fails is
// the port's to drop silently (the commands reply null either way).
#pragma once

#include <optional>

namespace zeph_app::runtime {

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual void minimize() = 0;
  // Whether the window is maximised; none when the question itself fails.
  virtual std::optional<bool> is_maximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // The same request as the window's own close button.
  virtual void close() = 0;
  virtual void open_devtools() = 0;
};

// The label of the application's one window.
inline constexpr const char* kMainWindow = "main";

}  // namespace zeph_app::runtime
