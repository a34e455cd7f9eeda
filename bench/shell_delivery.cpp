// Delivery of events and replies to the page through the real shell (GTK window, WebKitGTK
// view, bridge): 100,000 small "state" events emitted from a worker thread, and one 50 MB reply,
// each timed from the native hand-over to the page holding the value, with the longest stall of
// the main loop meanwhile. Beside each, the reference measured in the same run: the page's own
// JSON.parse (and listener calls) over the same text, without the bridge.
//
// Needs a display; without one it runs itself under zeph-app/gui_tests/run_gui_tests.sh.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "page_assets/embedded.h"
#include "shell/app_context.h"
#include "shell/gtk/process_exit.h"
#include "shell/gtk/shell.h"
#include "timing.h"

namespace zeph_app::page_assets {
extern const AssetTable kShellTestAssets;
}

namespace {

using zeph_bench::Clock;
using namespace zeph_app::shell;

constexpr int kEvents = 100000;
// 50 * 2^20 = 52,428,800 bytes; the reply is built up to at least this size.
constexpr std::size_t kReplyBytes = 50u << 20;

// The longest gap between two turns of a 1 ms timer on the main loop while armed.
struct StallMonitor {
  bool armed = false;
  Clock::time_point last;
  double longest_ms = 0;

  // Restarts `last` as well as the maximum, so that a gap begun before the measurement is not
  // counted in it.
  void arm() {
    armed = true;
    last = Clock::now();
    longest_ms = 0;
  }
  // A blocked main loop cannot run the timer, so the stall shows up in the first tick after it:
  // ticks at 0, 1 and 41 ms give 40 ms. `last` moves on even while unarmed. Timer and readers
  // share the main thread, so the fields need no lock.
  void tick() {
    const auto now = Clock::now();
    if (armed)
      longest_ms =
          std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
};

// Runs the main loop until `done` holds, or returns false once `wait` has passed. An iteration may
// block until some source is ready; once the 1 ms timer is installed it keeps waking the loop, so
// the deadline is looked at even when nothing else happens.
bool spin_until(const std::function<bool()>& done,
                std::chrono::seconds wait = std::chrono::seconds(120)) {
  const auto end = Clock::now() + wait;
  while (!done()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Runs `body` as the body of an async JavaScript function, so it needs an explicit `return` to
// give a value. The call looks synchronous because the main loop is turned here until the
// completion callback, which runs on this same thread, has filled in `r`.
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } r;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &error);
        // A script that throws ends up here; its message is returned as ordinary text with "error:
        // " in front, so it shows in the printed report.
        if (error != nullptr) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          // The string and the value are both owned by the callback: the text is copied out, then
          // each is released in its own way.
          gchar* s = jsc_value_to_string(value);
          out->text = s != nullptr ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        out->done = true;
      },
      &r);
  spin_until([&] { return r.done; });
  return r.text;
}

// A reply shaped like a big scan result: many small records.
std::string big_reply_text() {
  std::string out = "[";
  std::size_t i = 0;
  // The size is tested before each record, so the text passes kReplyBytes by less than one record
  // plus the closing bracket.
  while (out.size() < kReplyBytes) {
    if (i > 0) out += ',';
    // The doubled braces are fmt's escape for literal ones. The day is 1 + i % 28, so 1 to 28, and
    // the score has four padded digits: i = 10,042 gives day 19 and 0.0042.
    out += fmt::format(
        R"({{"path":"/home/user/Pictures/2024/trip-{:06}/IMG_{:06}.JPG","size":{},"modified_secs":{},)"
        R"("extension":"jpg","captured_at":"2024-07-{:02}T10:{:02}:00","width":4032,"height":3024,)"
        R"("tech_score":0.{:04},"recommended":{}}})",
        i / 100, i, 3000000 + i, 1720000000 + i, 1 + i % 28, i % 60, i % 10000,
        i % 7 == 0 ? "true" : "false");
    ++i;
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') {
    const std::string runner = ZEPH_GUI_RUNNER;
    // Resolved to a real path before the exec, because /proc/self would name another process once
    // the runner starts this program.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<char*> args = {const_cast<char*>("bash"), const_cast<char*>(runner.c_str()),
                               const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // execv needs a null-terminated array. The pointers reach into `runner`, `self` and argv,
    // which all live until the call.
    args.push_back(nullptr);
    ::execv("/bin/bash", args.data());
    // Reached only when execv failed, since a successful one replaces this process.
    std::perror("exec bash");
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_delivery: no display\n");
    return 1;
  }

  ShellOptions options;
  options.website_dirs = std::nullopt;
  auto* shell = new Shell(build_app_context(zeph_app::page_assets::kShellTestAssets,
                                            zeph_app::page_assets::kIconAssets),
                          options);
  Clock::time_point done_at;
  bool done = false;
  ReplyFn big_reply;
  // The handler captures main's locals by reference, so they have to outlive every call from the
  // page. It returns true for the two commands it takes and false for other names.
  shell->set_dispatcher(
      [&](std::string_view name, std::string_view, std::string_view, ReplyFn reply) {
        if (name == "bench_done") {
          // The clock is read before anything else, so answering the page is not part of the
          // figure. The page's own call back to native code is.
          done_at = Clock::now();
          done = true;
          reply(true, "null");
          return true;
        }
        if (name == "big_reply") {
          big_reply = std::move(reply);  // answered when the benchmark says so
          return true;
        }
        return false;
      });

  StallMonitor stall;
  // High priority puts the timer ahead of default-priority sources that are ready in the same
  // turn, so a long gap means the loop was busy and not that the timer was passed over.
  g_timeout_add_full(
      G_PRIORITY_HIGH, 1,
      [](gpointer m) -> gboolean {
        static_cast<StallMonitor*>(m)->tick();
        return G_SOURCE_CONTINUE;
      },
      &stall, nullptr);

  bool loaded = false;
  // Connected before the load starts, so the finished signal cannot be missed. The unary plus
  // turns the lambda into the plain function pointer that G_CALLBACK casts.
  g_signal_connect(shell->view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  shell->show_and_load();
  if (!spin_until([&] { return loaded; })) {
    std::fprintf(stderr, "shell_delivery: the page did not load\n");
    exit_process(1);
  }
  WebKitWebView* view = shell->view();

  std::printf("shell delivery: %d state events, one %zu MB reply\n", kEvents, kReplyBytes >> 20);

  // ---- events ----
  run_js(view, fmt::format("window.count = 0; window.__zeph.listen('state', (e) => {{"
                           " window.last = e.seq; if (++window.count === {}) "
                           "window.__zeph.invoke('bench_done', {{}}); }}); return 1;",
                           kEvents));
  // As the state stream sends them: the envelope after its number written on the emitting
  // thread, the number taken by the sink.
  std::atomic<std::uint64_t> seq{0};
  // Starts with a comma and closes one brace more than it opens: the sink puts the opening brace
  // and the number in front.
  auto tail = [](int i) {
    return fmt::format(R"(,"ts":1734567890123,"event":{{"kind":"scan_stage","payload":)"
                       R"({{"stage":"hash","done":{},"total":100000}}}}}})",
                       i);
  };
  // The listener is already in place, since run_js returned only after its script had run.
  stall.arm();
  const auto events_start = Clock::now();
  // Emitting from another thread leaves the main thread free to turn the loop, which the page's
  // closing bench_done call needs to arrive.
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) shell->events().emit_numbered("state", seq, tail(i));
  });
  spin_until([&] { return done; });
  emitter.join();
  const double events_ms =
      std::chrono::duration<double, std::milli>(done_at - events_start).count();
  // Copied now, because arming the monitor for the reply resets it.
  const double events_stall = stall.longest_ms;
  stall.armed = false;
  // Building the text is left out of the time: the page's clock starts after the join, and covers
  // one parse of the whole array plus a small handler call per item.
  const std::string events_ref = run_js(
      view,
      fmt::format("const items = []; for (let i = 0; i < {0}; ++i) "
                  "items.push(JSON.stringify({{event: 'state',"
                  " payload: {{seq: i, ts: 1734567890123, event: {{kind: 'scan_stage', payload: "
                  "{{stage: 'hash',"
                  " done: i, total: 100000}}}}}}}}));"
                  "const text = '[' + items.join(',') + ']'; let n = 0; const h = (p) => {{ n += "
                  "p.seq & 1; }};"
                  "const t = performance.now(); for (const it of JSON.parse(text)) h(it.payload);"
                  "return (performance.now() - t).toFixed(1);",
                  kEvents));

  // ---- one big reply ----
  const std::string big = big_reply_text();
  // Still true from the events; without the reset the wait for the reply would end at once.
  done = false;
  // The page keeps the value in window.big before it reports back, and the two scripts after the
  // measurement read it from there.
  run_js(view,
         "window.bigDone = false; window.__zeph.invoke('big_reply', {}).then((v) => {"
         " window.big = v; window.__zeph.invoke('bench_done', {}); }); return 1;");
  // Waits until the dispatcher holds the reply function, so the page's request is not part of the
  // reply's time.
  spin_until([&] { return static_cast<bool>(big_reply); });
  stall.arm();
  const auto reply_start = Clock::now();
  // As an asynchronous command answers: from a worker thread.
  std::thread replier([&] { big_reply(true, big); });
  spin_until([&] { return done; });
  replier.join();
  const double reply_ms = std::chrono::duration<double, std::milli>(done_at - reply_start).count();
  const double reply_stall = stall.longest_ms;
  stall.armed = false;
  const std::string reply_check = run_js(view, "return String(window.big.length);");
  // The parsed reply is turned back into text before the clock starts, so only the parse is timed.
  // The item count after the time should equal the one in `reply_check`.
  const std::string reply_ref = run_js(
      view,
      "const text = JSON.stringify(window.big); const t = performance.now();"
      " const v = JSON.parse(text); return (performance.now() - t).toFixed(1) + ' ' + v.length;");

  zeph_bench::report("100,000 state events, emitted to page listeners", events_ms, 3000);
  zeph_bench::report("  longest main-loop stall meanwhile", events_stall, 50);
  std::printf("  reference: the same 100,000 items parsed in the page       %9s ms\n",
              events_ref.c_str());
  zeph_bench::report("50 MB reply, handed over to promise resolved", reply_ms, 1500);
  zeph_bench::report("  longest main-loop stall meanwhile", reply_stall, 50);
  std::printf("  reference: the same 50 MB parsed in the page (ms, items)    %s (reply had %s)\n",
              reply_ref.c_str(), reply_check.c_str());
  // Flushed by hand, so the report is out before exit_process ends the program.
  std::fflush(stdout);
  exit_process(0);
}
