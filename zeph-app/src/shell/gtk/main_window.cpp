#include "shell/gtk/main_window.h"

#include "log/facade.h"
#include "shell/dropped_paths.h"
#include "shell/gtk/process_exit.h"

namespace zeph_app::shell {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::shell";

GdkPixbuf* load_icon(const page_assets::AssetTable& icons) {
  const auto png = page_assets::get_asset(icons, "/icon.png");
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A drag from another program that carries files: ours to take, not the page's.
bool is_file_drop(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  (void)widget;
  return false;
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, WebKitWebView* view,
                       const page_assets::AssetTable& icons, runtime::EventSink& events,
                       std::function<void()> on_destroyed)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(view),
      events_(events),
      on_destroyed_(std::move(on_destroyed)) {
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // The limit is the page's: a size request on the view, to which GTK adds its own frame (size
  // hints on the window would count the frame in and leave the page smaller).
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!config.system_frame) {
    // An empty title bar of our own: GTK then draws the frame itself, with its resize edges
    // (and a shadow where a compositor runs), and the page draws the title bar.
    GtkWidget* bar = gtk_drawing_area_new();
    gtk_widget_set_size_request(bar, -1, 0);
    gtk_window_set_titlebar(window_, bar);
  }
  if (GdkPixbuf* icon = load_icon(icons)) {
    gtk_window_set_icon(window_, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  GtkWidget* w = GTK_WIDGET(view_);
  g_signal_connect(w, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(w, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(w, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(w, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(w, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

// The move starts once the pointer has moved past the drag threshold with the button held:
// a move begun at the press would give the window manager the pointer, and the second click
// of a double click (which maximises) would never reach the page.
void MainWindow::start_dragging() {
  if (window_ == nullptr || !pressed_) return;
  move_armed_ = true;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  guarded([&] {
    auto* w = static_cast<MainWindow*>(self);
    if (!w->move_armed_ || !w->pressed_ || w->window_ == nullptr) return;
    if (!gtk_drag_check_threshold(widget, w->press_x_root_, w->press_y_root_,
                                  static_cast<gint>(event->x_root),
                                  static_cast<gint>(event->y_root)))
      return;
    w->move_armed_ = false;
    w->pressed_ = false;  // the window manager has the pointer now
    gtk_window_begin_move_drag(w->window_, static_cast<gint>(w->press_button_), w->press_x_root_,
                               w->press_y_root_, event->time);
  });
  return FALSE;
}

gboolean MainWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  guarded([&] {
    auto* w = static_cast<MainWindow*>(self);
    if (event->type == GDK_BUTTON_PRESS) {
      w->pressed_ = true;
      w->move_armed_ = false;
      w->press_button_ = event->button;
      w->press_x_root_ = static_cast<gint>(event->x_root);
      w->press_y_root_ = static_cast<gint>(event->y_root);
      w->press_time_ = event->time;
    } else if (event->type == GDK_BUTTON_RELEASE) {
      w->pressed_ = false;
      w->move_armed_ = false;
    }
  });
  return FALSE;  // the page gets every click as well
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<MainWindow*>(self)->maximized_ =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  guarded([&] {
    auto* w = static_cast<MainWindow*>(self);
    w->window_ = nullptr;
    if (w->on_destroyed_) w->on_destroyed_();
  });
}

// Files dragged onto the window are the shell's: the page is told through the "drag-drop"
// event and never sees a drop of its own (which would make the view open the file).
gboolean MainWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    guint time, gpointer) {
  if (!is_file_drop(widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

void MainWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (is_file_drop(widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  guint time, gpointer) {
  if (!is_file_drop(widget, context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void MainWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                              GtkSelectionData* data, guint, guint time, gpointer self) {
  if (!is_file_drop(widget, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  guarded([&] {
    std::string list;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u != nullptr; ++u) (list += *u) += "\r\n";
      g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    const auto paths = paths_from_uri_list(list);
    ZLOG_DEBUG("{} item(s) dropped on the window", paths.size());
    if (!paths.empty())
      static_cast<MainWindow*>(self)->events_.emit("drag-drop", drop_event_payload(paths));
  });
}

}  // namespace zeph_app::shell
