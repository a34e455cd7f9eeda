// The application shell: one web context with the page's schemes, one web view with the
// bridge, in the window "main".
//
//   Shell shell(build_app_context(kPageAssets, kIconAssets));
//   shell.show_and_load();
//   shell.set_dispatcher(...);             // the application's commands
//   app.set_event_sink(...shell.events()); // any thread: events for the page
//   shell.window_port().maximize();        // window commands
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"
#include "shell/delivery_queue.h"
#include "shell/dispatcher_port.h"
#include "shell/gtk/bridge_host.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/window_port.h"
#include "shell/website_dirs.h"

namespace zeph_app::shell {

struct ShellOptions {
  // Opens an http(s) link that the user followed on the page; by default the desktop's
  // browser through GIO.
  std::function<void(const std::string& url)> open_external;
  // Runs when the window is gone; by default it ends gtk_main.
  std::function<void()> on_closed;
  // Where website data is kept; by default the identifier's XDG folders.
  std::optional<WebsiteDirs> website_dirs;
  // Tests only: another origin the view may be sent to, to show what such a page can reach.
  std::function<bool(std::string_view uri)> test_navigable;
  // The page's console lines on standard output (tests and development).
  bool console_to_stdout = false;
  // Lets a WebDriver session drive the view (started by WebKitWebDriver with --automation).
  bool automation = false;
};

class Shell {
 public:
  explicit Shell(const AppContext& context, ShellOptions options = {});
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Shows the window and starts loading the page.
  void show_and_load();
  // The application's commands (see dispatcher_port.h).
  void set_dispatcher(Dispatcher dispatcher) { bridge_->set_dispatcher(std::move(dispatcher)); }

  DeliveryQueue& events() { return bridge_->events(); }
  GtkWindowPort& window_port() { return *window_port_; }
  MainWindow& main_window() { return *window_; }
  WebKitWebContext* web_context() const { return context_; }
  WebKitWebView* view() const { return view_; }
  const AppContext& app_context() const { return app_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  AppContext app_;
  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GtkWindowPort> window_port_;
};

}  // namespace zeph_app::shell
