#include "shell/gtk/bridge_host.h"

#include <fmt/format.h>

#include "log/facade.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/gtk/process_exit.h"
#include "shell/page_policy.h"

namespace zeph_app::shell {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::shell";

// Frames of a quarter MiB keep each call (WebKit converts the text on the main thread) to a few
// milliseconds (bench/shell_delivery). Up to 64 of them under way (16 MiB at most waiting in the
// web process) keep the page reading a long reply back to back: with 8, a 13.5 MB scan result
// arrived in bursts of eight with the page idle for 20-30 ms after each while a busy main loop
// came round to the next ones, 450 ms against 210-270 ms (bench/window_scan at 20,000 photos).
constexpr std::size_t kFrameBytes = 256 * 1024;
constexpr int kMaxInFlight = 64;

const gchar* const kOwnPageOnly[] = {"zeph://localhost/*", nullptr};

GVariant* frame_arguments(DeliveryQueue::Frame frame) {
  // The text becomes the GVariant's string without a copy; our JSON is valid UTF-8, so the
  // string may be marked trusted.
  auto* holder = new std::string(std::move(frame.text));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->c_str(), holder->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); },
      holder);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "batch",
                        g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
  // WebKit takes no booleans as arguments: 1 or 0.
  g_variant_builder_add(&builder, "{sv}", "more", g_variant_new_int32(frame.more ? 1 : 0));
  g_bytes_unref(bytes);
  return g_variant_builder_end(&builder);
}

}  // namespace

BridgeHost::BridgeHost(WebKitWebView* view, std::string_view script, std::string window_label,
                       Builtins builtins)
    : view_(view),
      label_(std::move(window_label)),
      builtins_(std::move(builtins)),
      // Any thread: the pump itself runs on the main loop.
      queue_([this] { on_main_loop(&BridgeHost::schedule_pump); }, kFrameBytes) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // WebKitGTK does not say which frame a script message came from. So the handler lives in
  // a script world of its own, where the relay is the only script, injected into the top
  // frame of our page alone: frames (a sandboxed srcdoc among them) cannot reach it, and
  // the page's own scripts reach it only through the bridge's event on the top document.
  const std::string world(kBridgeWorld);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), kOwnPageOnly, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* user_script =
      webkit_user_script_new(std::string(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPageOnly, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  const std::string signal = fmt::format("script-message-received::{}", kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, std::string(kMessageHandlerName).c_str(), world.c_str());
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void BridgeHost::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
  guarded([&] {
    auto* host = static_cast<BridgeHost*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const char* uri = webkit_web_view_get_uri(host->view_);
    if (uri == nullptr || !is_own_page(uri)) {
      ZLOG_WARN("bridge message ignored: the view is not on our page ({})",
                uri != nullptr ? uri : "no page");
      return;
    }
    if (!jsc_value_is_string(value)) {
      ZLOG_WARN("{}", malformed_message_text("not a text"));
      return;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string message(text != nullptr ? text : "");
    g_free(text);
    host->handle_message(message);
  });
}

void BridgeHost::handle_message(const std::string& text) {
  auto call = parse_bridge_message(text);
  if (!call) {
    const std::string reason = malformed_message_text(call.error().reason);
    ZLOG_WARN("{}", reason);
    if (call.error().id) answer(*call.error().id, false, reason);
    return;
  }
  if (is_builtin_name(call->cmd)) {
    const auto builtin = admit_builtin(call->cmd, label_, true);
    if (!builtin) {
      answer(call->id, false, builtin.error());
    } else if (*builtin == Builtin::IsMaximized) {
      answer(call->id, true, builtins_.is_maximized && builtins_.is_maximized() ? "true" : "false");
    } else {
      if (builtins_.start_dragging) builtins_.start_dragging();
      answer(call->id, true, "null");
    }
    return;
  }
  ReplyFn reply(
      [this, page = page_, id = call->id](bool ok, std::string reply_text, std::string_view kind) {
        queue_.reply(page, id, ok, reply_text, kind);
      },
      [this, page = page_, id = call->id](std::string part) {
        queue_.reply_part(page, id, std::move(part));
      });
  const bool handled = dispatch_ && dispatch_(call->cmd, call->args_json, label_, reply);
  if (!handled) answer(call->id, false, fmt::format("Command {} not found", call->cmd));
}

void BridgeHost::answer(std::uint64_t id, bool ok, std::string_view text) {
  queue_.reply(page_, id, ok, text);
}

void BridgeHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts its call ids afresh: answers to the old one must not reach it.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<BridgeHost*>(self)->page_;
}

void BridgeHost::schedule_pump() {
  if (pump_scheduled_) return;
  pump_scheduled_ = true;
  on_main_loop(&BridgeHost::pump);
}

void BridgeHost::on_main_loop(void (BridgeHost::*step)()) {
  struct Call {
    BridgeHost* host;
    void (BridgeHost::*step)();
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        guarded([&] {
          auto* call = static_cast<Call*>(data);
          (call->host->*call->step)();
        });
        return G_SOURCE_REMOVE;
      },
      new Call{this, step}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void BridgeHost::pump() {
  pump_scheduled_ = false;
  if (in_flight_ >= kMaxInFlight) return;  // on_frame_done pumps again
  auto frame = queue_.take_frame(page_);
  if (!frame) return;  // the queue wakes us when more is ready
  ++in_flight_;
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverCall.data(), static_cast<gssize>(kDeliverCall.size()),
      frame_arguments(std::move(*frame)), nullptr, nullptr, nullptr, on_frame_done, this);
  schedule_pump();  // one frame per turn, so the main loop stays responsive
}

void BridgeHost::on_frame_done(GObject* view, GAsyncResult* result, gpointer self) {
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    // A page that is not there (still loading, or gone) loses the frame: for replies the
    // caller is gone too, and events sent before the page listens are lost by design.
    if (error != nullptr) {
      ZLOG_DEBUG("frame not delivered: {}", error->message);
      g_error_free(error);
    }
    if (value != nullptr) g_object_unref(value);
    auto* host = static_cast<BridgeHost*>(self);
    --host->in_flight_;
    host->schedule_pump();
  });
}

}  // namespace zeph_app::shell
