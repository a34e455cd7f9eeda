/*
 * Carries window commands to GTK on the main loop's thread. Each command goes through one request
 * step, which applies it directly on the thread that owns the default main context and otherwise
 * queues it as an idle callback.
 */
#include "shell/gtk/window_port.h"

#include "shell/gtk/process_exit.h"

namespace zeph_app::shell {

void GtkWindowPort::minimize() {
  request(Request::Minimize);
}
void GtkWindowPort::maximize() {
  request(Request::Maximize);
}
void GtkWindowPort::unmaximize() {
  request(Request::Unmaximize);
}
void GtkWindowPort::close() {
  request(Request::Close);
}
void GtkWindowPort::open_devtools() {
  request(Request::OpenDevtools);
}

void GtkWindowPort::request(Request r) {
  // Before the loop runs, even the main thread does not own the context, so its request waits
  // until the loop starts.
  if (g_main_context_is_owner(g_main_context_default())) {
    apply(r);
    return;
  }
  struct Hop {
    GtkWindowPort* port;
    Request request;
  };
  // The destroy notifier frees the Hop, even if the source is removed before it runs. The port is
  // a plain pointer and must outlive the queued call.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] {
          auto* hop = static_cast<Hop*>(data);
          hop->port->apply(hop->request);
        });
        return G_SOURCE_REMOVE;
      },
      new Hop{this, r}, [](gpointer data) { delete static_cast<Hop*>(data); });
}

void GtkWindowPort::apply(Request r) {
  GtkWindow* window = window_.window();
  // Tested when the command runs, since the window may go while a request is queued.
  if (window == nullptr) return;
  switch (r) {
    case Request::Minimize:
      gtk_window_iconify(window);
      break;
    case Request::Maximize:
      gtk_window_maximize(window);
      break;
    case Request::Unmaximize:
      gtk_window_unmaximize(window);
      break;
    case Request::Close:
      gtk_window_close(window);
      break;
    case Request::OpenDevtools: {
      WebKitSettings* settings = webkit_web_view_get_settings(window_.view());
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      webkit_web_inspector_show(webkit_web_view_get_inspector(window_.view()));
      break;
    }
  }
}

}  // namespace zeph_app::shell
