// The window "main": no system title bar (client-side frame with resize edges), its size
// limits, the icon, the press that a window drag starts from, and files dropped on it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "page_assets/table.h"
#include "runtime/event_sink.h"
#include "shell/app_context.h"

namespace zeph_app::shell {

class MainWindow {
 public:
  // Builds the window around the view (not shown yet). Dropped files become the shell event
  // "drag-drop" on `events`; `on_destroyed` runs once the window is gone.
  MainWindow(const WindowConfig& config, WebKitWebView* view, const page_assets::AssetTable& icons,
             runtime::EventSink& events, std::function<void()> on_destroyed);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // None once the window is destroyed.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // From the last window-state event; callable from any thread.
  bool is_maximized() const { return maximized_.load(); }
  // Lets the press held on the page move the window, once the pointer moves past the drag
  // threshold (a click or a double click stays the page's).
  void start_dragging();

 private:
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  runtime::EventSink& events_;
  std::function<void()> on_destroyed_;
  std::atomic<bool> maximized_{false};

  // The press a drag starts from, and whether the page asked for the move (main thread).
  bool pressed_ = false;
  bool move_armed_ = false;
  guint press_button_ = 0;
  gint press_x_root_ = 0;
  gint press_y_root_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace zeph_app::shell
