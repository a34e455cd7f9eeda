/*
 * Turns GTK's and WebKit's callbacks into calls a test can write one after another. Each wait
 * comes down to spin_until, which turns the default main loop by hand, so page loads, script
 * results and window changes are handled on the test's own thread while it waits. Page keeps a
 * loaded flag that its signal handler sets and its waits read. The closing test works in two
 * processes: run_self starts this program again and collects its output and status, and
 * run_closing_child is what that second process runs.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "page_assets/embedded.h"
#include "shell/gtk/run_app.h"

namespace zeph_app::page_assets {
extern const AssetTable kShellTestAssets;  // packed from gui_tests/page
}

// From gdk/gdkx.h, whose X11 macros (None, Bool) clash with C++ names; the tests run on X11.
extern "C" const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);

namespace zeph_app::gui_test {
namespace {

// Answers any address of the scheme with the same small page. The length passed is sizeof kPage -
// 1, which leaves out the terminating zero. The stream does not copy the text, so the array is
// static and outlives the request.
void serve_foreign(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] =
      "<!doctype html><title>foreign</title><p>a page of another origin</p>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

// Tests `done` before the first turn of the loop, so a condition that already holds succeeds even
// with no time left. The time is looked at only between calls: a predicate that waits itself, such
// as one calling js(), can run past the limit.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (!done()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    // The iteration above does not block, so this pause keeps an idle wait from using a whole
    // processor; it is skipped once the condition holds.
    if (!done()) g_usleep(1000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  const auto end = Clock::now() + time;
  // The predicate ends the wait and the extra second only keeps the limit out of its way: for 500
  // ms the predicate holds after 500 ms, while the limit lies at 1500 ms.
  spin_until([&] { return Clock::now() > end; }, time + std::chrono::seconds(1));
}

// GDK gives the name "unknown" as long as no window manager has announced itself on the screen.
bool wait_for_window_manager() {
  GdkScreen* screen = gdk_screen_get_default();
  return spin_until(
      [&] { return std::string_view(gdk_x11_screen_get_window_manager_name(screen)) != "unknown"; },
      std::chrono::seconds(10));
}

// The callbacks hold references to `opened` and `closed`, so both must outlive the shell that gets
// these options.
shell::ShellOptions test_shell_options(const std::filesystem::path& dir,
                                       std::vector<std::string>& opened, bool& closed) {
  shell::ShellOptions options;
  options.website_dirs = shell::WebsiteDirs{dir / "webview", dir / "webview-cache"};
  options.open_external = [&opened](const std::string& url) { opened.push_back(url); };
  options.on_closed = [&closed] { closed = true; };
  options.test_navigable = [](std::string_view uri) {
    return uri.starts_with("zeph-foreign://localhost/");
  };
  options.console_to_stdout = true;
  return options;
}

void add_foreign_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kForeignScheme, serve_foreign, nullptr, nullptr);
}

// The signal handler keeps this object's address, so a Page must stay where it was built for as
// long as its view can emit the signal.
Page::Page(WebKitWebView* view) : view_(view) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

// WebKit reports a failed load as finished too, so the flag says that loading ended, not that it
// succeeded.
void Page::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(self)->loaded_ = true;
}

bool Page::wait_loaded() {
  return spin_until([&] { return loaded_; });
}

bool Page::load(const std::string& uri) {
  // Cleared before the request: the flag left by the previous document would otherwise end the
  // wait at once.
  loaded_ = false;
  webkit_web_view_load_uri(view_, uri.c_str());
  return wait_loaded();
}

// The script's answer arrives through the main loop, which spin_until turns until the callback has
// set `done`. Text comes back as JSON, so a body of return 'x' gives "x" with its quotes, and
// tests compare with the quotes included.
std::string Page::js(const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), res, &error);
        if (error != nullptr) {
          r->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          // undefined has no JSON form, so it is told apart here and becomes the bare word, which
          // js_value then reports as a failure.
          gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          r->text = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  if (!spin_until([&] { return result.done; })) return "error: timed out";
  return result.text;
}

// Both "undefined" and "error: ..." fail to parse; the test is then marked failed with that text,
// and the caller goes on with a default Value.
zeph_core::json::Value Page::js_value(const std::string& body) {
  const std::string text = js(body);
  auto v = zeph_core::json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : zeph_core::json::Value();
}

GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  spin_until(
      [&] {
        // The list belongs to the caller but its widgets do not, so only the list is freed below.
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l != nullptr; l = l->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
        }
        g_list_free(all);
        return found != nullptr;
      },
      std::chrono::seconds(10));
  return found;
}

ChildOutcome run_self(const char* flag) {
  ChildOutcome outcome;
  // Worked out before the fork: in a program with threads the child may call only
  // async-signal-safe functions until it has called exec.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  int out[2];
  if (::pipe(out) != 0) return outcome;
  const pid_t child = ::fork();
  if (child < 0) return outcome;
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(self.c_str(), self.c_str(), flag, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // Read while it runs: a full pipe would stop the child.
  std::thread reader([&] {
    // read returns 0 once every write end is closed, which is why the parent closes its own copy
    // first. The text may be looked at only after the join below.
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) outcome.output.append(buf, n);
  });
  const auto end = Clock::now() + kWait;
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop asks every 50 ms until
  // kWait is over.
  while ((done = ::waitpid(child, &outcome.status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &outcome.status, 0);
  } else {
    outcome.ended = true;
  }
  reader.join();
  ::close(out[0]);
  return outcome;
}

void run_closing_child(int argc, char** argv, ChildSetup setup) {
  shell::run_app(argc, argv,
                 {.page = page_assets::kShellTestAssets,
                  .icons = page_assets::kIconAssets,
                  .setup =
                      [setup = std::move(setup)](shell::Shell& shell) {
                        // The unary plus turns the lambda into a plain function pointer, which
                        // G_CALLBACK needs; it therefore captures nothing.
                        g_signal_connect(
                            shell.view(), "load-changed",
                            G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer) {
                              if (e != WEBKIT_LOAD_FINISHED) return;
                              std::printf("loaded\n");
                              // Standard output is a pipe here and so fully buffered; without the
                              // flush the line would stay in the child until it ends.
                              std::fflush(stdout);
                              webkit_web_view_evaluate_javascript(
                                  view, "window.__zeph.invoke('window_close', {})", -1, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
                            }),
                            nullptr);
                        return setup(shell);
                      },
                  .options = {}});
}

void expect_closing_child_ends_with_zero(std::string_view marker) {
  const ChildOutcome child = run_self(kClosingChildFlag);
  // WEXITSTATUS means something only for a child that ended by itself, so a timeout and a death by
  // signal are ruled out first.
  ASSERT_TRUE(child.ended) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_NE(child.output.find(marker), std::string::npos) << child.output;
}

void expect_size_clamps_at_minimum(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_resize(window, 300, 200);
  // A resize is a request that the window system answers later, so the size is read only after the
  // loop has run for a while.
  spin_for(std::chrono::milliseconds(500));
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 480);
  gtk_window_resize(window, 1100, 720);
  spin_until(
      [&] {
        gtk_window_get_size(window, &w, &h);
        return w == 1100 && h == 720;
      },
      std::chrono::seconds(5));
}

void expect_maximise_toggles_from_page(shell::Shell& shell, Page& page) {
  auto& port = shell.window_port();
  // is_maximized gives an optional, so an unknown state fails this comparison as well as a
  // maximised window does.
  ASSERT_EQ(port.is_maximized(), false);
  for (const bool expected : {true, false}) {
    EXPECT_EQ(page.js("return await window.__zeph.invoke('window_maximize', {});"), "null");
    // The command's "null" says only that it was answered; the window manager changes the state
    // afterwards, so the native state is awaited before the page is asked.
    ASSERT_TRUE(
        spin_until([&] { return port.is_maximized() == expected; }, std::chrono::seconds(10)));
    EXPECT_EQ(page.js("return await window.__zeph.invoke('shell:is_maximized');"),
              expected ? "true" : "false");
  }
}

}  // namespace zeph_app::gui_test
