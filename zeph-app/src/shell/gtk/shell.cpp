/*
 * Puts together the web context, view, bridge, window and command port, and decides where the view
 * may navigate. The constructor builds them in dependency order: the schemes go on the context
 * before a view uses it, and the bridge comes before the window, which is given the bridge's event
 * queue. The page is not loaded until show_and_load. Most signal handlers receive the Shell as
 * user data, so it must stay alive at one address while they are connected.
 */
#include "shell/gtk/shell.h"

#include <sys/stat.h>

#include <cstdio>

#include "files/atomic_write.h"
#include "json/utf8.h"
#include "log/facade.h"
#include "shell/gtk/page_schemes.h"
#include "shell/gtk/process_exit.h"
#include "shell/page_policy.h"

namespace zeph_app::shell {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::shell";

void open_in_browser(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    ZLOG_WARN("could not open {} in the browser: {}", url, error->message);
    g_error_free(error);
  }
}

// The folders are private to the user, like the data directory, which the first of them
// may create (every missing level 0700).
void make_private_dir(const std::filesystem::path& dir) {
  (void)zeph_core::files::create_private_dirs(dir);
  ::chmod(dir.c_str(), 0700);
}

// With folders given, website data is kept there; without them, an ephemeral manager keeps nothing
// on disk. The folders are prepared first, so that their mode is set before WebKit gets the paths.
WebKitWebContext* new_web_context(const std::optional<WebsiteDirs>& dirs) {
  WebKitWebsiteDataManager* data = nullptr;
  if (dirs) {
    make_private_dir(dirs->data);
    make_private_dir(dirs->cache);
    data = webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                           "base-cache-directory", dirs->cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

// The one web view of the window; under automation it is the view the session drives.
WebKitWebView* new_web_view(WebKitWebContext* context, bool console_to_stdout, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // open_devtools turns it on
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);
  // The context, content manager and automation flag can be set only at construction, hence one
  // g_object_new call with all the properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", static_cast<gboolean>(automation), nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  return view;
}

}  // namespace

Shell::Shell(const AppContext& context, ShellOptions options)
    : app_(context), options_(std::move(options)) {
  // Unset options get their defaults here, so later code calls open_external and on_closed without
  // testing them; test_navigable has no default and is tested before use.
  if (!options_.open_external) options_.open_external = open_in_browser;
  if (!options_.on_closed) options_.on_closed = [] { gtk_main_quit(); };
  if (!options_.website_dirs) options_.website_dirs = website_dirs(app_.identifier);

  context_ = new_web_context(options_.website_dirs);
  // Points into the Shell's own copy of the context, not the caller's, because the handler reads
  // the table on each page request.
  register_page_schemes(context_, &app_.assets);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  view_ = new_web_view(context_, options_.console_to_stdout, options_.automation);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // A reason other than a crash, such as exceeding the memory limit, is logged as "terminated".
  // The handler does not reload the page.
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        ZLOG_ERROR("the page's web process ended ({})",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
      }),
      nullptr);

  // The built-ins read window_ when they are called, not now: it is still null here and is set
  // just below. The page is loaded only later, by show_and_load.
  bridge_ =
      std::make_unique<BridgeHost>(view_, app_.bridge_script, app_.main_window.label,
                                   BridgeHost::Builtins{
                                       .is_maximized = [this] { return window_->is_maximized(); },
                                       .start_dragging = [this] { window_->start_dragging(); },
                                   });
  window_ = std::make_unique<MainWindow>(app_.main_window, view_, app_.icons, bridge_->events(),
                                         [this] { options_.on_closed(); });
  window_port_ = std::make_unique<GtkWindowPort>(*window_);
  if (options_.automation) {
    // A session that ends closes its browsing context: here, the window.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       guarded([&] { static_cast<Shell*>(self)->window_port_->close(); });
                     }),
                     this);
  }
}

void Shell::show_and_load() {
  if (GtkWindow* window = window_->window()) gtk_widget_show_all(GTK_WIDGET(window));
  webkit_web_view_load_uri(view_, app_.main_window.url.c_str());
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  guarded([&] {
    auto* shell = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->app_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Only a version with three leading numbers is passed on: "1.4.2-beta" gives 1, 4 and 2, while
    // "1.4" fills two fields and leaves the version unset.
    if (std::sscanf(shell->app_.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
      webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session's browsing context is the window's own view: there is no other.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<Shell*>(data)->view_;
                     }),
                     shell);
  });
}

// Settles navigations and new-window requests through decide_navigation, then adjusts the verdict
// for tests and for new windows. FALSE leaves other decision types, such as responses, to WebKit's
// default; TRUE tells it that the decision was already used or ignored here.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  return guarded_value<gboolean>([&]() -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    // Both tests are needed: a script can click a link without a user gesture, and that must not
    // open the browser.
    const bool user_link = webkit_navigation_action_get_navigation_type(action) ==
                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                           webkit_navigation_action_is_user_gesture(action);

    NavigationVerdict verdict = decide_navigation(uri, user_link);
    // The test hook is asked only about refused addresses, and before the new-window check, so
    // what it allows can load in this view but still opens no second window.
    if (verdict == NavigationVerdict::Refuse && shell->options_.test_navigable &&
        shell->options_.test_navigable(uri)) {
      verdict = NavigationVerdict::Allow;
    }
    // The application has one window: a page's request for another never opens one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        verdict == NavigationVerdict::Allow) {
      verdict = NavigationVerdict::Refuse;
    }
    // For example, a clicked link to our own page that asks for a new window has gone from Allow
    // to Refuse by now, while a clicked https link is still OpenExternal.
    switch (verdict) {
      case NavigationVerdict::Allow:
        webkit_policy_decision_use(decision);
        break;
      case NavigationVerdict::OpenExternal:
        webkit_policy_decision_ignore(decision);
        shell->options_.open_external(uri);
        break;
      case NavigationVerdict::Refuse:
        ZLOG_WARN("navigation refused: {}", zeph_core::json::to_valid_utf8(uri));
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  });
}

}  // namespace zeph_app::shell
