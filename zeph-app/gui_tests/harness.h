// What the GUI test programs share: running the main loop until something holds, driving the
// page of a view from native code, a page of another origin, the folder chooser on screen, and
// the program run again as a child whose exit code is the test.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "shell/dispatcher_port.h"
#include "shell/gtk/process_exit.h"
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

// Checks shared by the window tests of both programs: a resize below 600 x 480 is clamped there
// and the window then goes back to 1100 x 720; window_maximize from the page toggles the
// window, and the page's own is-maximised answer follows.
void expect_size_clamps_at_minimum(GtkWindow* window);
void expect_maximise_toggles_from_page(shell::Shell& shell, Page& page);

// The visible file chooser dialog (waits up to 10 s), or null.
GtkWidget* open_chooser();

// The program run again with `flag` as its only argument: its exit status and output.
struct ChildOutcome {
  bool ended = false;  // false: killed after kWait
  int status = 0;      // as waitpid gives it
  std::string output;  // standard output
};
ChildOutcome run_self(const char* flag);

// The closing test's child: the program's start-up road (run_app) with the test page and the
// commands `setup` gives; once the page has loaded ("loaded" on standard output) it calls
// window_close. The test wants exit code 0.
using ChildSetup = std::function<shell::Dispatcher(shell::Shell&)>;
[[noreturn]] void run_closing_child(int argc, char** argv, ChildSetup setup);
inline constexpr const char* kClosingChildFlag = "--close-child";
// Runs the child and checks that it ended with 0 after printing `marker`.
void expect_closing_child_ends_with_zero(std::string_view marker);

// The main of a GUI test program: the closing child when asked; otherwise GTK, one harness
// for the whole program (never deleted: WebKit's callbacks point into it), its start, the
// tests.
template <typename Harness>
int gui_test_main(int argc, char** argv, Harness*& harness, ChildSetup child) {
  if (argc > 1 && std::string_view(argv[1]) == kClosingChildFlag)
    run_closing_child(argc, argv, std::move(child));
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "the GUI tests need a display: run them with run_gui_tests.sh\n");
    return 1;
  }
  harness = new Harness();
  if (!harness->start()) {
    std::fprintf(stderr, "the test page did not load\n");
    shell::exit_process(1);
  }
  shell::exit_process(RUN_ALL_TESTS());
}

}  // namespace zeph_app::gui_test
