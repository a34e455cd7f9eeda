// The shell in a real window: GTK, WebKitGTK and the test page on the real schemes, driven
// from native code through the page's own bridge. Runs under a virtual display with a window
// manager (run_gui_tests.sh); one shell and one window for the whole program, the tests in
// file order.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data_dir/data_dir.h"
#include "harness.h"
#include "json/value.h"
#include "json/writer.h"
#include "page_assets/embedded.h"
#include "preview/load.h"
#include "shell/app_context.h"
#include "shell/bridge_script.h"
#include "shell/gtk/folder_picker.h"
#include "shell/gtk/process_exit.h"
#include "shell/gtk/shell.h"
#include "shell/page_policy.h"
#include "shell/picker_start.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_app::page_assets {
extern const AssetTable kShellTestAssets;  // packed from gui_tests/page
}

namespace zeph_app::shell {
namespace {

using gui_test::spin_for;
using gui_test::spin_until;
using zeph_core::json::Value;

// The fake application behind the dispatcher seam.
struct FakeApp {
  // Set by Harness once the shell exists; the window commands below use it without a check, so it
  // must be in place before the page can call them.
  GtkWindowPort* window = nullptr;
  DeliveryQueue* events = nullptr;
  // Counts each command that gets as far as the application, known or not. Tests compare it before
  // and after to show that a refused message was stopped earlier.
  std::atomic<int> dispatched{0};
  std::atomic<bool> async_replied_elsewhere{false};
  std::vector<std::thread> workers;

  // Returning false means the name is unknown and `reply` was not called; the shell then words the
  // rejection itself. Each branch that returns true answers through `reply`, at once or, for
  // slow_echo, later from a worker.
  bool dispatch(std::string_view name, std::string_view args_json, std::string_view label,
                ReplyFn reply) {
    ++dispatched;
    EXPECT_EQ(label, "main");
    const std::string cmd(name);
    if (cmd == "get_app_version") {
      reply(true, "\"1.1.2\"");
    } else if (cmd == "slow_echo") {
      // An asynchronous command: dispatch returns at once, the answer comes from a worker.
      workers.emplace_back([args = std::string(args_json), reply, this, main = g_thread_self()] {
        // The arguments are copied into a string because the view may not outlive this call, and
        // the worker reads them 50 ms later. `main` is the thread dispatch runs on, taken here for
        // the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Stored before the reply, so a test that has received the answer also finds the flag set.
        async_replied_elsewhere = g_thread_self() != main;
        reply(true, args);
      });
    } else if (cmd == "needs_text") {
      auto args = zeph_core::json::parse_value(args_json);
      const Value* path = args ? args->find("path") : nullptr;
      if (path == nullptr) {
        reply(false,
              "invalid args `path` for command `needs_text`: command needs_text missing "
              "required key path");
      } else if (!path->is_string()) {
        reply(false,
              "invalid args `path` for command `needs_text`: invalid type, expected a "
              "string");
      } else {
        reply(true, "null");
      }
    } else if (cmd == "window_maximize") {
      // An unknown state counts as not maximised, so the toggle then maximises.
      if (window->is_maximized().value_or(false)) {
        window->unmaximize();
      } else {
        window->maximize();
      }
      reply(true, "null");
    } else if (cmd == "window_close") {
      window->close();
      reply(true, "null");
    } else {
      return false;
    }
    return true;
  }
};

// Owns the one shell, its page and the fake application. The member order matters: data_, opened_
// and closed_ are handed to the shell's options while it is built, and page_ needs the shell's
// view, so they must be declared in this order.
class Harness {
 public:
  Harness()
      : shell_(std::make_unique<Shell>(
            build_app_context(page_assets::kShellTestAssets, page_assets::kIconAssets),
            gui_test::test_shell_options(data_.path(), opened_, closed_))),
        page_(shell_->view()) {
    // From here on thumbs_dir() and the rest of the data directory lie in the temporary folder, so
    // the thumbnail the image test seeds is written there.
    zeph_core::data_dir::set_data_dir_override(data_.path());
    gui_test::add_foreign_scheme(shell_->web_context());
    app_.window = &shell_->window_port();
    app_.events = &shell_->events();
    // The dispatcher holds this object's address, so a Harness must not move. It is set before
    // start() loads the page, whose first call can then be answered.
    shell_->set_dispatcher([this](std::string_view n, std::string_view a, std::string_view l,
                                  ReplyFn r) { return app_.dispatch(n, a, l, std::move(r)); });
  }

  ~Harness() {
    // The workers hold a pointer to app_ and reply into the shell; the join in the destructor's
    // body runs before either of them is destroyed.
    for (auto& t : app_.workers) t.join();
  }

  // Shows the window once a window manager runs (maximising needs one) and loads the page.
  bool start() {
    gui_test::wait_for_window_manager();
    shell_->show_and_load();
    return page_.wait_loaded();
  }

  bool load(const std::string& uri) { return page_.load(uri); }
  std::string js(const std::string& body) { return page_.js(body); }
  Value js_value(const std::string& body) { return page_.js_value(body); }

  Shell& shell() { return *shell_; }
  gui_test::Page& page() { return page_; }
  FakeApp& app() { return app_; }
  const std::vector<std::string>& opened() const { return opened_; }
  bool closed() const { return closed_; }
  const std::filesystem::path& data() const { return data_.path(); }

 private:
  zeph_testing::TempDir data_;
  std::vector<std::string> opened_;
  bool closed_ = false;
  std::unique_ptr<Shell> shell_;
  gui_test::Page page_;
  FakeApp app_;
};

// Filled in by gui_test_main before the tests run; the free functions and tests below rely on it
// being set.
Harness* harness = nullptr;

std::string js(const std::string& body) {
  return harness->js(body);
}

Value js_value(const std::string& body) {
  return harness->js_value(body);
}

// ---- the bridge ---------------------------------------------------------------------------

TEST(Bridge, PageSeesTheVersionAndGetsItFromTheDispatcher) {
  EXPECT_EQ(js("return window.__zeph.version;"), "\"1.1.2\"");
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
  EXPECT_EQ(js("return Object.isFrozen(window.__zeph);"), "true");
}

TEST(Bridge, RejectionsArePlainStrings) {
  // The rows cover different refusals: a name dispatch returns false for, errors the application
  // words itself, arguments that are no object, and a shell function outside the allowed ones.
  // FakeApp ignores the arguments of get_app_version, so those two refusals can only come from the
  // shell.
  const struct {
    std::string call;
    std::string text;
  } cases[] = {
      {"invoke('nope', {})", "Command nope not found"},
      {"invoke('nope')", "Command nope not found"},
      {"invoke('needs_text', {path: 5})",
       "invalid args `path` for command `needs_text`: invalid type, expected a string"},
      {"invoke('needs_text', {})",
       "invalid args `path` for command `needs_text`: command needs_text missing required key "
       "path"},
      {"invoke('get_app_version', 5)", "malformed bridge message: `args` is not an object"},
      {"invoke('get_app_version', [1])", "malformed bridge message: `args` is not an object"},
      {"invoke('shell:minimize')", "shell function shell:minimize not allowed"},
  };
  for (const auto& c : cases) {
    // Returning [typeof e, e] shows that the page was handed a bare string and not an Error
    // object, whose type would be "object". A call that resolves gives the text 'resolved', which
    // fails the array check.
    const Value v = js_value("try { await window.__zeph." + c.call +
                             "; return 'resolved'; } catch (e) { return [typeof e, e]; }");
    ASSERT_TRUE(v.is_array()) << c.call;
    EXPECT_EQ(*(*v.as_array())[0].as_string(), "string") << c.call;
    EXPECT_EQ(*(*v.as_array())[1].as_string(), c.text) << c.call;
  }
}

TEST(Bridge, AsyncCommandAnswersFromAnotherThread) {
  // The accent and the quotes must survive both directions: page to dispatcher as JSON, and back
  // again from the worker thread.
  const Value v = js_value(
      "return await window.__zeph.invoke('slow_echo', {text: 'caf\\u00e9 \"q\"', n: [1, 2]});");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(*v.find("text")->as_string(), "café \"q\"");
  EXPECT_TRUE(harness->app().async_replied_elsewhere.load());
  // Calls that overlap each get their own answer.
  EXPECT_EQ(js("const z = window.__zeph;"
               "const r = await Promise.all([z.invoke('slow_echo', {i: 1}),"
               " z.invoke('get_app_version', {}), z.invoke('slow_echo', {i: 2})]);"
               "return r;"),
            R"([{"i":1},"1.1.2",{"i":2}])");
}

// Posts raw texts the way the page's bridge does, past its JSON.stringify.
std::string post_raw(const std::vector<std::string>& texts) {
  // Each text becomes one event. append_quoted writes it as a string literal, so broken JSON
  // reaches the bridge as data and does not break the script that carries it.
  std::string body;
  for (const auto& t : texts) {
    std::string quoted;
    zeph_core::json::append_quoted(quoted, t);
    body += fmt::format(
        "document.dispatchEvent(new CustomEvent('{}', {{detail: {}, cancelable: true}}));",
        kPostEvent, quoted);
  }
  return body;
}

TEST(Bridge, MalformedMessagesAreRefusedWithAWarningAndTheBridgeGoesOn) {
  // Capturing starts before anything is posted, so the count of warnings below covers this test's
  // messages.
  zeph_testing::LogCapture log;
  const int before = harness->app().dispatched.load();
  js(post_raw({"not json", R"({"id":0,"cmd":"x"})",
               R"({"id":9001,"cmd":"get_app_version","args":"x"})",
               R"({"id":9002,"cmd":"get_app_version","cmd":"window_close"})",
               R"({"id":9003,"cmd":"needs_text","args":{"path":"/a","path":"/etc/passwd"}})"}) +
     "document.dispatchEvent(new CustomEvent('" + std::string(kPostEvent) +
     "', {detail: 42, cancelable: true}));");
  // A proper call after the bad ones shows that the bridge still works, and it is the one dispatch
  // the next line allows for.
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
  EXPECT_EQ(harness->app().dispatched.load(), before + 1);
  const auto warns = log.messages(zeph_core::log::Level::Warn);
  // Six events were posted. The five texts give one warning each, in the order posted, and the
  // numeric detail of 42 gives none. So warns[3] belongs to the repeated `cmd` and warns[4] to the
  // repeated `path` inside the arguments.
  ASSERT_EQ(warns.size(), 5u);
  for (const auto& w : warns) EXPECT_TRUE(w.starts_with("malformed bridge message: ")) << w;
  EXPECT_TRUE(warns[3].starts_with("malformed bridge message: duplicate field `cmd`")) << warns[3];
  EXPECT_TRUE(warns[4].starts_with("malformed bridge message: duplicate field `path`")) << warns[4];
  // The fourth message named window_close as its second `cmd`; had that one been obeyed, the
  // window would be gone.
  EXPECT_FALSE(harness->closed());
}

TEST(Bridge, BuiltinsAnswerTheWindowState) {
  EXPECT_EQ(js("return await window.__zeph.invoke('shell:is_maximized');"), "false");
  EXPECT_EQ(js("return await window.__zeph.invoke('shell:start_dragging');"), "null");
}

// ---- events -------------------------------------------------------------------------------

TEST(Events, TenThousandStateEventsFromFourThreadsArriveCompleteAndInOrder) {
  js("window.seen = []; window.releaseState = window.__zeph.listen('state',"
     " (e) => window.seen.push(e.seq));");
  constexpr int kThreads = 4;
  constexpr int kEach = 2500;
  // One counter for all four threads, static so that the thread lambdas can use it without
  // capturing it. The last event of this test goes on from it, with number 10000.
  static std::atomic<std::uint64_t> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // The text is only the tail of the object: it starts with a comma and closes one brace
        // more than it opens, since emit_numbered supplies the front with `seq`. In the format
        // string doubled braces stand for single ones, so thread 2's sixth event carries "t2-5".
        harness->shell().events().emit_numbered(
            "state", counter,
            fmt::format(R"(,"ts":0,"event":{{"kind":"heartbeat","payload":)"
                        R"({{"running_ops":["t{}-{}"]}}}}}})",
                        t, i));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 2500 events each make the 10000. Each check is itself a script call, so events
  // go on being delivered while it waits.
  ASSERT_TRUE(spin_until([] { return js("return window.seen.length;") == "10000"; }));
  // Each number must be one more than the last and the first must be 0; with the length of 10000
  // that leaves exactly 0 to 9999, with nothing lost, repeated or out of order.
  EXPECT_EQ(js("const s = window.seen; for (let i = 1; i < s.length; ++i)"
               " if (s[i] !== s[i - 1] + 1) return 'gap at ' + i; return s[0];"),
            "0");

  // A released listener hears nothing more; another one still does.
  js("window.releaseState(); window.other = 0;"
     "window.__zeph.listen('state', () => { window.other += 1; });");
  harness->shell().events().emit_numbered("state", counter,
                                          R"(,"ts":0,"event":{"kind":"heartbeat","payload":{}}})");
  // The new listener's count is awaited first: once it has heard the event, an unchanged length of
  // `seen` shows that the released one was passed over, not merely that the event is still on its
  // way.
  ASSERT_TRUE(spin_until([] { return js("return window.other;") == "1"; }));
  EXPECT_EQ(js("return window.seen.length;"), "10000");
}

TEST(Events, ShellEventsReachTheirListenersWithTheirPayload) {
  js("window.drops = []; window.__zeph.listen('drag-drop', (p) => window.drops.push(p.paths));");
  harness->shell().events().emit("drag-drop", R"({"paths":["/home/u/Pictures","/tmp/日本"]})");
  ASSERT_TRUE(spin_until([] { return js("return window.drops.length;") == "1"; }));
  EXPECT_EQ(js("return window.drops[0];"), R"(["/home/u/Pictures","/tmp/日本"])");
}

TEST(Events, AReplyLargerThanOneFrameArrivesWhole) {
  // Larger than one frame: it travels in pieces and is read as one value.
  EXPECT_EQ(js("const big = 'x'.repeat(3 * 1024 * 1024) + '\\u65e5';"
               "const back = await window.__zeph.invoke('slow_echo', {big});"
               "return back.big === big;"),
            "true");
}

// ---- images -------------------------------------------------------------------------------

TEST(Images, ThumbSchemeAnswers404OnAMissAndServesASeededThumbnail) {
  zeph_testing::TempDir photos;
  const auto photo =
      photos.write("holiday 日本.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(400, 300)));
  // Makes the thumbnail at 240, the same size the page asks for below with max=240, and puts it in
  // the folder under the test's data directory.
  ASSERT_TRUE(
      zeph_core::preview::load_thumbnail_bytes(photo, 240, zeph_core::data_dir::thumbs_dir()));
  // Quoted as a script string first and percent-encoded in the page afterwards, so the space and
  // the Japanese letters in the name pass through both steps.
  std::string quoted;
  zeph_core::json::append_quoted(quoted, photo.string());

  const Value miss = js_value(
      "const r = await fetch('zeph-thumb://localhost/thumb/' +"
      " encodeURIComponent('/no/such/photo.jpg') + '?max=240'); return [r.status, r.ok];");
  EXPECT_EQ(miss, Value(Value::Array{Value(404), Value(false)}));
  const Value full_miss =
      js_value("return (await fetch('zeph-full://localhost/full/nothing.jpg')).status;");
  EXPECT_EQ(full_miss, Value(404));

  // An image element is used instead of fetch because a natural size above zero shows that the
  // bytes were decoded, not only delivered. A failed load returns 'failed', which the array check
  // then prints.
  const Value hit = js_value(
      "const img = new Image();"
      "const done = new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; });"
      "img.src = 'zeph-thumb://localhost/thumb/' + encodeURIComponent(" +
      quoted +
      ") + '?max=240';"
      "document.body.appendChild(img);"
      "try { await done; } catch (e) { return 'failed'; }"
      "return [img.naturalWidth, img.naturalHeight];");
  ASSERT_TRUE(hit.is_array()) << zeph_core::json::to_json_text(hit);
  EXPECT_GT(*(*hit.as_array())[0].as_u64(), 0u);
  EXPECT_GT(*(*hit.as_array())[1].as_u64(), 0u);
}

TEST(Images, PageAssetsFallBackToTheEntryPage) {
  // There is no asset of that name, yet the answer is the entry page with status 200 and not a
  // 404; the text searched for is what identifies the page.
  EXPECT_EQ(js("const r = await fetch('/settings'); return [r.status,"
               " r.headers.get('content-type'), (await r.text()).includes('shell test page')];"),
            R"([200,"text/html",true])");
}

// ---- what the page may reach --------------------------------------------------------------

// The page's own scripts reach the message handler only through the bridge's relay.
constexpr const char* kHandlerSeen =
    "return typeof (window.webkit && window.webkit.messageHandlers &&"
    " window.webkit.messageHandlers.zeph);";

TEST(Security, APageOfAnotherOriginCannotReachTheDispatcher) {
  zeph_testing::LogCapture log;
  // Taken before leaving our page; the count must be the same after everything the foreign page
  // tries.
  const int before = harness->app().dispatched.load();
  EXPECT_EQ(js(kHandlerSeen), "\"undefined\"");
  // The load succeeds only because the test options let this origin through and the harness
  // registered its scheme.
  ASSERT_TRUE(harness->load(gui_test::kForeignPage));
  EXPECT_EQ(js("return typeof window.__zeph;"), "\"undefined\"");
  EXPECT_EQ(js(kHandlerSeen), "\"undefined\"");
  // Nor does posting as our page's bridge posts: no relay listens on another origin.
  js(post_raw({R"({"id":1,"cmd":"get_app_version","args":{}})",
               R"({"id":2,"cmd":"shell:start_dragging"})"}));
  // A message that should not arrive gives nothing to wait for, so the loop runs for a fixed time
  // in which a dispatch would show up.
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness->app().dispatched.load(), before);
  EXPECT_TRUE(log.messages(zeph_core::log::Level::Warn).empty());
  // Goes back to our page, since the tests after this one share the view and expect its bridge.
  ASSERT_TRUE(harness->load(std::string(kEntryUrl)));
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
}

TEST(Security, FramesInsideThePageCannotCallCommands) {
  zeph_testing::LogCapture log;
  const std::string call = "JSON.stringify({id: 1, cmd: 'get_app_version', args: {}})";
  struct Case {
    const char* what;
    const char* sandbox;  // nullptr: no sandbox attribute
    std::string script;
  };
  // Each row tries one way from a frame to the dispatcher: the native handler or the page's own
  // bridge, from a sandboxed frame or from one without that attribute. If a script ran and got
  // through, get_app_version would raise the count.
  const Case cases[] = {
      {"sandboxed frame posting to the handler", "allow-scripts",
       "window.webkit.messageHandlers.zeph.postMessage(" + call + ");"},
      {"sandboxed frame posting as the bridge does", "allow-scripts",
       "parent.document.dispatchEvent(new CustomEvent('zeph:post', {detail: " + call + "}));"},
      {"same-origin frame using the page's bridge", nullptr,
       "parent.__zeph.invoke('get_app_version', {});"},
      {"same-origin frame posting to the handler", nullptr,
       "window.webkit.messageHandlers.zeph.postMessage(" + call + ");"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = harness->app().dispatched.load();
    std::string srcdoc;
    // The frame's document is passed as a script string, so the quotes and tags in it do not end
    // the statement that assigns it.
    zeph_core::json::append_quoted(srcdoc, "<script>" + c.script + "</script>");
    // The first placeholder takes a whole statement or nothing. The sandbox attribute has to be
    // set before the frame is added to the page, because it applies to the document loaded from
    // then on.
    js(fmt::format(
        "const f = document.createElement('iframe');{}"
        "f.srcdoc = {}; document.body.appendChild(f);",
        c.sandbox ? fmt::format("f.setAttribute('sandbox', '{}');", c.sandbox) : "", srcdoc));
    spin_for(std::chrono::milliseconds(400));
    EXPECT_EQ(harness->app().dispatched.load(), before);
    // Removes the frame, so that the next row's count is not touched by an earlier one.
    js("for (const f of document.querySelectorAll('iframe')) f.remove();");
  }
  // The policy handler refused each frame's document; the page itself still calls.
  EXPECT_TRUE(log.contains("navigation refused: about:srcdoc"));
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
}

TEST(Security, ThePageRunsItsOwnScriptsOnly) {
  // Served with a policy: the module script from our origin runs; inline and foreign scripts,
  // eval and frames do not.
  EXPECT_EQ(js("return window.testPageModuleRan === true;"), "true");
  // A script element written into the page itself would have set this; undefined means the policy
  // kept it from running.
  EXPECT_EQ(js("return typeof window.testPageScriptRan;"), "\"undefined\"");
  EXPECT_EQ(js("try { return eval('1 + 1'); } catch (e) { return 'refused'; }"), "\"refused\"");
  // An inline script that is allowed runs during appendChild, so typeof would already be "number"
  // when the next statement reads it.
  EXPECT_EQ(js("const s = document.createElement('script'); s.textContent = 'window.added = 1;';"
               "document.body.appendChild(s); return typeof window.added;"),
            "\"undefined\"");
  // Both outcomes settle the promise, so the call ends whether the script is loaded or refused.
  EXPECT_EQ(js("const s = document.createElement('script');"
               "s.src = 'zeph-foreign://localhost/page.html';"
               "const loaded = new Promise((ok) => { s.onload = () => ok('loaded');"
               " s.onerror = () => ok('refused'); });"
               "document.body.appendChild(s); return await loaded;"),
            "\"refused\"");
  const Value policy =
      js_value("return (await fetch('/index.html')).headers.get('content-security-policy');");
  ASSERT_TRUE(policy.is_string());
  EXPECT_NE(policy.as_string()->find("frame-src 'none'"), std::string::npos) << *policy.as_string();
}

TEST(Security, NavigationOffOurPageIsRefusedAndLinksOpenInTheBrowser) {
  zeph_testing::LogCapture log;
  // The marker lives in the document's window object, so it is still there later only if no other
  // document has replaced this one.
  js("window.marker = 'still here'; location.href = 'https://example.invalid/';");
  js("window.open('zeph://localhost/index.html'); window.open('https://example.invalid/x');");
  spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(js("return window.marker;"), "\"still here\"");
  EXPECT_STREQ(webkit_web_view_get_uri(harness->shell().view()), "zeph://localhost/index.html");
  EXPECT_TRUE(log.contains("navigation refused: https://example.invalid/"));
  // Navigation started by a script is refused without being passed on; only what the user clicks
  // goes to the browser, as the second half of the test shows.
  EXPECT_TRUE(harness->opened().empty());  // nothing the user clicked

  // A real click on a link: the browser gets it, the view stays.
  GtkWidget* view = GTK_WIDGET(harness->shell().view());
  GdkWindow* target = gtk_widget_get_window(view);
  // A click needs both the press and the release. The events are built by hand and given straight
  // to GTK at 40, 40, where the test page must have its link to the help address.
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
    // without it the view's window would lose a reference with each event.
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = 40;
    event->button.y = 40;
    event->button.button = 1;
    // GTK 3 expects input events to carry the device they came from; the seat's pointer stands in
    // for the mouse.
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // The view decides about the navigation while the loop runs, so the recorded address is awaited,
  // not read at once.
  ASSERT_TRUE(spin_until([] { return !harness->opened().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(harness->opened().front(), "https://example.invalid/help");
  EXPECT_EQ(js("return window.marker;"), "\"still here\"");
}

// ---- the window ---------------------------------------------------------------------------

TEST(Window, OpensAt1100x720CentredAndClampsAt600x480) {
  GtkWindow* window = harness->shell().main_window().window();
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 720);
  EXPECT_STREQ(gtk_window_get_title(window), "Tidewright — Duplicate and similar photo finder");
  // Fails only for a window that is decorated and has no title bar widget of its own, that is, one
  // whose title bar the window manager would draw.
  EXPECT_FALSE(gtk_window_get_decorated(window) && gtk_window_get_titlebar(window) == nullptr);
  EXPECT_NE(gtk_window_get_icon(window), nullptr);

  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  // Compares centres, with 8 pixels of room: on a screen 1920 wide, a frame of 1100 at x = 410 has
  // its centre at 410 + 550 = 960, and 952 to 968 would pass. The monitor's own x and y are not
  // added, so it has to start at 0, 0.
  EXPECT_NEAR(frame.x + frame.width / 2, screen.width / 2, 8);
  EXPECT_NEAR(frame.y + frame.height / 2, screen.height / 2, 8);

  // Ends by asking for 1100 x 720 again, the size the later window tests start from.
  gui_test::expect_size_clamps_at_minimum(window);
}

TEST(Window, MaximiseFromThePageToggles) {
  gui_test::expect_maximise_toggles_from_page(harness->shell(), harness->page());
}

// A press on the page that asks to move the window gives the window manager the pointer only
// once the pointer moves on: until then a click, or a double click's second click, stays the
// page's. The mouse is the display's own (xdotool), as a user's hand would be.
TEST(Window, APressMovesTheWindowOnlyOnceThePointerMoves) {
  GtkWindow* window = harness->shell().main_window().window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const auto xdotool = [](const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
  };
  // The starting position serves twice: the distance moved is measured from it, and the window is
  // put back there at the end.
  int x0 = 0, y0 = 0;
  gtk_window_get_position(window, &x0, &y0);
  // Finds the window by the start of its title and presses 300, 40 inside it, in one command. The
  // button stays down until the mouseup further below. A nonzero status, for instance when xdotool
  // is not installed, stops the test here.
  ASSERT_EQ(xdotool("search --onlyvisible --name '^Tidewright' mousemove --window %1 300 40 "
                    "mousedown 1"),
            0);
  spin_for(std::chrono::milliseconds(200));
  // Asked for while the button is held but the pointer rests: this must be answered without the
  // move starting yet.
  EXPECT_EQ(js("return await window.__zeph.invoke('shell:start_dragging');"), "null");
  spin_for(std::chrono::milliseconds(300));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Only one client can hold the pointer's grab, so trying to take it tells who has it: success
  // means the window manager does not. It is given up at once, or the window manager could not
  // take it for the real move.
  const GdkGrabStatus grab = gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE,
                                           nullptr, nullptr, nullptr, nullptr);
  if (grab == GDK_GRAB_SUCCESS) gdk_seat_ungrab(seat);
  EXPECT_EQ(grab, GDK_GRAB_SUCCESS) << "the window manager took the pointer at the press";

  // Past the drag threshold the window follows the pointer.
  for (int i = 0; i < 6; ++i) {
    // Six steps of 10 and 6 make 60 and 36 pixels. The check below asks for 50 and 30, which
    // leaves room for the part used up before the drag begins. The short wait after each step lets
    // the window handle the motion.
    xdotool("mousemove_relative -- 10 6");
    spin_for(std::chrono::milliseconds(50));
  }
  xdotool("mouseup 1");
  int x1 = x0, y1 = y0;
  EXPECT_TRUE(spin_until(
      [&] {
        gtk_window_get_position(window, &x1, &y1);
        return x1 - x0 >= 50 && y1 - y0 >= 30;
      },
      std::chrono::seconds(5)))
      << "moved by " << x1 - x0 << ", " << y1 - y0;
  gtk_window_move(window, x0, y0);
  spin_for(std::chrono::milliseconds(200));
}

// ---- the folder picker --------------------------------------------------------------------

TEST(FolderPicker, OpensAtTheStartFolderAndAnswersTheChoiceOrNone) {
  const auto start = harness->data() / "Photos 2024";
  std::filesystem::create_directories(start);

  struct Answer {
    bool done = false;
    std::optional<std::string> folder;
  };
  // Cancelling comes first, then accepting; each round opens a new dialog and has its own answer.
  for (const bool accept : {false, true}) {
    Answer answer;
    // Called from another thread, as a worker would. The join blocks the main thread, so
    // pick_folder must return without waiting for the dialog, which can open only when the loop
    // turns again.
    std::thread([&] {
      pick_folder(start.string(), [&](std::optional<std::string> f) {
        answer.folder = std::move(f);
        answer.done = true;
      });
    }).join();
    GtkWidget* dialog = gui_test::open_chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string(kPickerTitle).c_str());
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // The chooser changes to its folder while the loop runs, so the current one may still be null
    // or another at first. The returned string belongs to the caller and is freed on each try.
    ASSERT_TRUE(spin_until(
        [&] {
          gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
          const bool there = current != nullptr && start == current;
          g_free(current);
          return there;
        },
        std::chrono::seconds(10)));
    // The main window still answers while the picker is open.
    EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
    // Nothing may be reported while the dialog is still open; the answer belongs to the response
    // sent next.
    EXPECT_FALSE(answer.done);

    // Stands for a press on the dialog's button. Nothing was selected by hand, so accepting gives
    // the folder the dialog was opened at.
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.done; }));
    if (accept) {
      EXPECT_EQ(answer.folder, start.string());
    } else {
      EXPECT_EQ(answer.folder, std::nullopt);
    }
  }
}

// ---- closing ------------------------------------------------------------------------------

TEST(Closing, WindowCloseFromThePageEndsTheProgramWithZero) {
  // The marker is printed by the child's own window_close command, so a child that ends with 0
  // without having received that command still fails.
  gui_test::expect_closing_child_ends_with_zero("closing");
}

}  // namespace
}  // namespace zeph_app::shell

// The parent process runs the tests with Harness and its FakeApp; the dispatcher given here serves
// only the child started with the closing flag.
int main(int argc, char** argv) {
  using namespace zeph_app::shell;
  // The closing child's commands: window_close alone.
  return zeph_app::gui_test::gui_test_main(argc, argv, harness, [](Shell& shell) -> Dispatcher {
    // The port belongs to the child's shell and is kept as a plain pointer, so the dispatcher must
    // not be used after that shell is gone.
    auto* port = &shell.window_port();
    return [port](std::string_view name, std::string_view, std::string_view, ReplyFn reply) {
      // False marks any other name as unknown, just as FakeApp does for names it does not have.
      if (name != "window_close") return false;
      std::printf("closing\n");
      port->close();
      reply(true, "null");
      return true;
    };
  });
}
