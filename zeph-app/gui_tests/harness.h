// What the GUI test programs share: running the main loop until something holds, driving the
// page of a view from native code, a page of another origin, the folder chooser on screen, and
// the program run again as a child whose exit code is the test.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "shell/gtk/shell.h"

namespace zeph_app::gui_test {

using Clock = std::chrono::steady_clock;

inline constexpr auto kWait = std::chrono::seconds(30);
// A scheme of the tests only: a page of another origin in the same view.
inline constexpr const char* kForeignScheme = "zeph-foreign";
inline constexpr const char* kForeignPage = "zeph-foreign://localhost/page.html";

// Runs the main loop until `done` holds or the wait runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait = kWait);
void spin_for(std::chrono::milliseconds time);

// Waits (up to 10 s) until a window manager runs on the display: maximising needs one.
bool wait_for_window_manager();

// Options of a shell under test: website data below `dir`, links the user follows recorded in
// `opened` instead of opening a browser, the window's end recorded in `closed`, the foreign
// origin navigable, the page's console on standard output.
shell::ShellOptions test_shell_options(const std::filesystem::path& dir,
                                       std::vector<std::string>& opened, bool& closed);
// Serves kForeignPage on the context.
void add_foreign_scheme(WebKitWebContext* context);

// The page of one view, driven from native code.
class Page {
 public:
  explicit Page(WebKitWebView* view);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Waits until the document that is loading has finished.
  bool wait_loaded();
  bool load(const std::string& uri);
  // Runs a function body in the page (it may await); its result as JSON text, "undefined",
  // or the error as "error: ...".
  std::string js(const std::string& body);
  // The same, parsed (a test failure when it is not JSON).
  zeph_core::json::Value js_value(const std::string& body);

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  WebKitWebView* view_;
  bool loaded_ = false;
};

// The visible file chooser dialog (waits up to 10 s), or null.
GtkWidget* open_chooser();

// The program run again with `flag` as its only argument: its exit status and output.
struct ChildOutcome {
  bool ended = false;  // false: killed after kWait
  int status = 0;      // as waitpid gives it
  std::string output;  // standard output
};
ChildOutcome run_self(const char* flag);

}  // namespace zeph_app::gui_test
