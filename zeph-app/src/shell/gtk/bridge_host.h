// The native end of the page bridge in one web view: the user script, the script message
// handler that receives the page's calls, and the delivery of replies and events, one frame
// per main-loop turn, through webkit_web_view_call_async_javascript_function.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/delivery_queue.h"
#include "shell/dispatcher_port.h"

namespace zeph_app::shell {

class BridgeHost {
 public:
  // The shell functions of the bridge (`shell:` names), answered on the main thread.
  struct Builtins {
    std::function<bool()> is_maximized;
    std::function<void()> start_dragging;
  };

  // Installs the user script and the message handler on the view's content manager.
  BridgeHost(WebKitWebView* view, std::string_view script, std::string window_label,
             Builtins builtins);
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // The application's commands; until one is set every name is not found.
  void set_dispatcher(Dispatcher dispatcher) { dispatch_ = std::move(dispatcher); }

  // Events for the page; callable from any thread.
  DeliveryQueue& events() { return queue_; }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_frame_done(GObject* view, GAsyncResult* result, gpointer self);

  void handle_message(const std::string& text);
  void answer(std::uint64_t id, bool ok, std::string_view text);
  void schedule_pump();
  void pump();
  // Runs the step on the main loop at idle priority; callable from any thread.
  void on_main_loop(void (BridgeHost::*step)());

  WebKitWebView* view_;
  std::string label_;
  Builtins builtins_;
  Dispatcher dispatch_;
  DeliveryQueue queue_;

  // Main thread only.
  std::uint64_t page_ = 1;  // counts the documents loaded; replies belong to one of them
  int in_flight_ = 0;
  bool pump_scheduled_ = false;
};

}  // namespace zeph_app::shell
