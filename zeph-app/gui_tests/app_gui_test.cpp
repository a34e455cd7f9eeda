// Tidewright as it runs: the real shell and window with the test page on the real schemes, the
// application started exactly as the program starts it (its set-up in the temporary home of
// run_gui_tests.sh, the real command table, the real event stream with its heartbeat), driven
// through the page's own bridge. One application for the whole program, the tests in file
// order; the closing test runs the program's own start-up road in a child process.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "harness.h"
#include "json/writer.h"
#include "model/events.h"
#include "page_assets/embedded.h"
#include "shell/gtk/application.h"
#include "shell/gtk/process_exit.h"
#include "shell/gtk/shell.h"
#include "shell/page_policy.h"
#include "shell/picker_start.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_app::page_assets {
// A const object at namespace scope is local to its file unless declared extern, which lets this
// name refer to the packed table.
extern const AssetTable kShellTestAssets;  // packed from gui_tests/page
}

namespace zeph_app::shell {
namespace {

using gui_test::spin_for;
using gui_test::spin_until;
using zeph_core::json::Value;

class Harness {
 public:
  Harness()
      : shell_(std::make_unique<Shell>(
            build_app_context(page_assets::kShellTestAssets, page_assets::kIconAssets),
            gui_test::test_shell_options(scratch_.path(), opened_, closed_))),
        page_(shell_->view()) {
    gui_test::add_foreign_scheme(shell_->web_context());
  }

  // As the program's first loop turn: the window shows and its page starts loading, then the
  // application is set up and answers the page.
  bool start() {
    // The order matters: start_application needs a shell that is already showing, and the
    // dispatcher it returns must be in place before the page can get answers. The return value
    // tells whether the page finished loading.
    gui_test::wait_for_window_manager();
    shell_->show_and_load();
    started_ = std::make_unique<StartedApplication>(start_application(*shell_));
    shell_->set_dispatcher(started_->dispatcher);
    return page_.wait_loaded();
  }

  // Valid only after start(), which fills started_.
  runtime::AppHandle& app() { return started_->app; }
  Shell& shell() { return *shell_; }
  gui_test::Page& page() { return page_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

 private:
  // Members are built in this order and destroyed in reverse. The shell's options are made from
  // scratch_, opened_ and closed_, so these come before shell_; page_ uses the shell's view, so it
  // comes after. The started application is destroyed first, while the shell still exists.
  zeph_testing::TempDir scratch_;
  std::vector<std::string> opened_;
  bool closed_ = false;
  std::unique_ptr<Shell> shell_;
  gui_test::Page page_;
  std::unique_ptr<StartedApplication> started_;
};

// Null until the tests are set up: main hands it to gui_test_main, and the helpers and tests use
// it without a check.
Harness* harness = nullptr;

// The body runs as an async function in the page, so it may use await and must return its result.
// That result comes back as JSON text: a string is compared with its quotes ("\"1.1.2\""), a
// number without ("2").
std::string js(const std::string& body) {
  return harness->page().js(body);
}
Value js_value(const std::string& body) {
  return harness->page().js_value(body);
}
// Writes text as a JSON string, which is also a valid script literal. The tests use it both to put
// paths with spaces, quotes or control characters into a script and to form the JSON they expect
// back from js().
std::string quoted(const std::string& text) {
  std::string out;
  zeph_core::json::append_quoted(out, text);
  return out;
}

// ---- set-up -------------------------------------------------------------------------------

TEST(Startup, SetUpRanInTheUsersFoldersBeforeThePagesFirstCall) {
  // Asserted rather than expected, since building a path from a null pointer is undefined.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const auto data = std::filesystem::path(data_home) / "Varnel.tidewright.cleaner";
  EXPECT_EQ(zeph_core::data_dir::data_dir(), data);
  // Read from the log file itself, as the line was written during start-up, before a test could
  // capture it. The match stops at the bracket because what follows may vary.
  const std::string log = zeph_testing::read_file(data / "logs" / "zeph.log");
  EXPECT_NE(log.find("thumb protocol self-check OK ("), std::string::npos) << log;
  EXPECT_EQ(js("return (await window.__zeph.invoke('cache_info', {})).cache_dir;"),
            quoted((data / "cache" / "hashes").string()));
}

// ---- commands -----------------------------------------------------------------------------

TEST(Commands, ThePageGetsTheVersionFromTheCommandTable) {
  // The page's own version property, a call with empty arguments and a call with none must all
  // agree.
  EXPECT_EQ(js("return window.__zeph.version;"), "\"1.1.2\"");
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version');"), "\"1.1.2\"");
}

// The cases cover an unknown name, a name in the wrong case, a wrong type, a missing key, a number
// in place of a whole struct, and arguments that are not an object. The texts are compared in
// full, so a change of wording in the commands must be made here too.
TEST(Commands, RejectionsArePlainStringsWithTheCommandsTexts) {
  const struct {
    std::string call;
    std::string text;
  } cases[] = {
      {"invoke('nope', {})", "Command nope not found"},
      {"invoke('Get_App_Version', {})", "Command Get_App_Version not found"},
      {"invoke('load_thumbnail', {path: 5, maxPx: 320})",
       "invalid args `path` for command `load_thumbnail`: invalid type: integer `5`, expected a "
       "string"},
      {"invoke('load_thumbnail', {path: '/a.jpg'})",
       "invalid args `maxPx` for command `load_thumbnail`: command load_thumbnail missing "
       "required key maxPx"},
      {"invoke('save_config', {config: 3})",
       "invalid args `config` for command `save_config`: invalid type: integer `3`, expected "
       "struct Config"},
      {"invoke('get_app_version', [1])", "malformed bridge message: `args` is not an object"},
  };
  // A call that wrongly succeeds returns the plain string 'resolved', so the array check stops the
  // test before the elements are read. The typeof element shows that the page catches a string and
  // not an Error object.
  for (const auto& c : cases) {
    const Value v = js_value("try { await window.__zeph." + c.call +
                             "; return 'resolved'; } catch (e) { return [typeof e, e]; }");
    ASSERT_TRUE(v.is_array()) << c.call;
    EXPECT_EQ(*(*v.as_array())[0].as_string(), "string") << c.call;
    EXPECT_EQ(*(*v.as_array())[1].as_string(), c.text) << c.call;
  }
}

TEST(Commands, HostileCallsAreRefusedAndTheNextCallStillWorks) {
  zeph_testing::LogCapture log;
  // A file the NUL would cut the path down to: it must not be opened.
  zeph_testing::TempDir photos;
  const auto secret =
      photos.write("secret.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(64, 48)));
  // The NUL is built with a count, since a "\0" literal would be read as an empty C string and add
  // nothing.
  const std::string cut = quoted(secret.string() + std::string(1, '\0') + ".jpg");
  const struct {
    std::string call;
    std::string text;
  } cases[] = {
      {"invoke('load_full_image', {path: " + cut + "})",
       "invalid args `path` for command `load_full_image`: invalid path"},
      {"invoke('load_thumbnail', {path: " + cut + ", maxPx: 64})",
       "invalid args `path` for command `load_thumbnail`: invalid path"},
      {"invoke('delete_to_trash', {paths: [" + cut + "], confirm: true, roots: ['/']})",
       "invalid args `paths` for command `delete_to_trash`: invalid path"},
      {"invoke('trash_restore', {originalPath: " + cut + "})",
       "invalid args `originalPath` for command `trash_restore`: invalid path"},
      {"invoke('scan_folder', {folder: '/tmp\\u0000'})",
       "invalid args `folder` for command `scan_folder`: invalid path"},
  };
  // The version call after each refusal shows that the bridge still answers, so a case that blocks
  // it is found at once rather than at the end.
  for (const auto& c : cases) {
    const Value v = js_value("try { await window.__zeph." + c.call +
                             "; return 'resolved'; } catch (e) { return e; }");
    EXPECT_EQ(v, Value(c.text)) << c.call;
    EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
  }
  // The delete call above was confirmed and had '/' as its root, so only the refusal of the path
  // kept this file in place.
  EXPECT_TRUE(std::filesystem::exists(secret));

  // A message whose key repeats is malformed, whichever value a reader would take.
  const std::string repeated =
      R"({"id":90001,"cmd":"load_full_image","args":{"path":"/a.jpg","path":)" +
      quoted(secret.string()) + "}}";
  // Posted as a raw event because a script object cannot hold the same key twice, so invoke could
  // not send this. The path is quoted once as a JSON value, then the whole message is quoted again
  // as a script string. No promise belongs to this message, so the test looks for its refusal in
  // the log.
  js("document.dispatchEvent(new CustomEvent('zeph:post', {cancelable: true, detail: " +
     quoted(repeated) + "}));");
  ASSERT_TRUE(
      spin_until([&] { return log.contains("malformed bridge message: duplicate field"); }));
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");

  // A file name may hold a line feed: logged, it stays on its line.
  const Value restore = js_value(
      "try { await window.__zeph.invoke('trash_restore', {originalPath:"
      " '/nowhere/a\\n1734567890.042Z [ERROR] [x] forged.jpg'}); return 'resolved'; }"
      " catch (e) { return 'refused'; }");
  // The script turns the \n in the path into a real line feed, so the command receives a name that
  // spans two lines, the second made to look like a log entry.
  EXPECT_EQ(restore, Value("refused"));
  bool found = false;
  // No captured message may hold a raw line feed, and one must hold the path with a backslash and
  // an n in its place. Without the second check the first would also pass if the path were never
  // logged.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message;
    found = found || line.message.find("/nowhere/a\\n1734567890.042Z") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(Commands, AsyncCommandsAnswerFromTheRuntimeAndOverlappingCallsKeepTheirAnswers) {
  EXPECT_EQ(js("return await window.__zeph.invoke('list_scan_sessions', {});"), "[]");
  // Promise.all returns results in the order of the calls, not of their completion. The version is
  // the only answer that differs from [], so it must stand second; an answer given to the wrong
  // call would move it.
  EXPECT_EQ(js("const z = window.__zeph;"
               "return await Promise.all([z.invoke('list_scan_sessions'),"
               " z.invoke('get_app_version'), z.invoke('load_keep_decisions',"
               " {folder: '/f', photos: []}), z.invoke('ops_status')]);"),
            R"([[],"1.1.2",[],[]])");
}

// ---- events -------------------------------------------------------------------------------

TEST(Events, TenThousandCoreEventsFromFourThreadsArriveCompleteAndInSequence) {
  // The heartbeat publishes meanwhile: every state event the page sees counts.
  js("window.seqs = []; window.mine = {}; window.__zeph.listen('state', (e) => {"
     " window.seqs.push(e.seq);"
     " if (e.event.kind === 'scan_stage') {"
     "   const t = e.event.payload.stage; (window.mine[t] = window.mine[t] || []).push("
     "   e.event.payload.done); } });");
  constexpr int kThreads = 4;
  constexpr int kEach = 2500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the threads run. Each thread names its
    // stage after itself and counts in done, which lets the page sort the events by sender and
    // check their order.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        zeph_core::model::ScanProgress progress;
        progress.stage = fmt::format("t{}", t);
        progress.done = static_cast<std::uint64_t>(i);
        progress.total = kEach;
        core_stream::emit_core_event(harness->app(), progress);
      }
    });
  }
  // All senders have finished before the wait starts, so the count can only climb to 4 x 2500 =
  // 10000, the number the page must reach.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(spin_until([] {
    return js("return Object.values(window.mine).reduce((n, l) => n + l.length, 0);") == "10000";
  }));
  // No gap and no repeat in what arrived; each thread's events in the order it sent them.
  EXPECT_EQ(js("const s = window.seqs; for (let i = 1; i < s.length; ++i)"
               " if (s[i] !== s[i - 1] + 1) return 'gap at ' + i; return 'ok';"),
            "\"ok\"");
  // done was the loop index, so in each thread's list the value at position i must be i. A lost,
  // repeated or swapped event gives a text such as "t2 at 17" instead of the sorted names. The
  // check before this one compares only neighbouring sequence numbers, so the list may start at
  // any number.
  EXPECT_EQ(js("for (const [t, l] of Object.entries(window.mine))"
               " for (let i = 0; i < l.length; ++i) if (l[i] !== i) return t + ' at ' + i;"
               " return Object.keys(window.mine).sort();"),
            R"(["t0","t1","t2","t3"])");
}

TEST(Events, TheHeartbeatReachesThePageEverySecond) {
  js("window.beats = 0; window.__zeph.listen('state', (e) => {"
     " if (e.event.kind === 'heartbeat') window.beats += 1; });");
  // Waits for the second beat, as one alone would not show that they repeat; the 5 seconds leave
  // room for a slow machine.
  ASSERT_TRUE(
      spin_until([] { return js("return window.beats;") == "2"; }, std::chrono::seconds(5)));
}

// ---- images -------------------------------------------------------------------------------

TEST(Images, AThumbnailMissesUntilTheCommandMakesItThenAnImageLoadsFromTheScheme) {
  zeph_testing::TempDir photos;
  // The name has a space and characters outside ASCII, so it tests the whole way through the URL:
  // encodeURIComponent turns the space into %20, 日 into %E6%97%A5 and each slash into %2F, which
  // the scheme must decode to the same path.
  const auto photo =
      photos.write("holiday 日本.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(400, 300)));
  const std::string path = quoted(photo.string());
  const std::string url =
      "'zeph-thumb://localhost/thumb/' + encodeURIComponent(" + path + ") + '?max=240'";
  // The request itself succeeds and carries a status, so a miss can be told from a scheme that
  // does not answer.
  EXPECT_EQ(js("return (await fetch(" + url + ")).status;"), "404");
  EXPECT_EQ(js("return (await fetch('zeph-full://localhost/full/' + encodeURIComponent(" + path +
               "))).status;"),
            "404");

  // The first 23 characters are exactly the prefix "data:image/webp;base64,", so the image data
  // stays out of the comparison. maxPx matches the max=240 of the URL.
  const Value made =
      js_value("const u = await window.__zeph.invoke('load_thumbnail', {path: " + path +
               ", maxPx: 240}); return u.slice(0, 23);");
  EXPECT_EQ(made, Value("data:image/webp;base64,"));
  // Loads the same URL that gave 404 before, this time through an image element, so the bytes must
  // also decode. A load error returns 'failed', which the array check below reports.
  const Value hit = js_value(
      "const img = new Image();"
      "const done = new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; });"
      "img.src = " +
      url +
      "; document.body.appendChild(img);"
      "try { await done; } catch (e) { return 'failed'; }"
      "return [img.naturalWidth, img.naturalHeight];");
  ASSERT_TRUE(hit.is_array()) << zeph_core::json::to_json_text(hit);
  EXPECT_GT(*(*hit.as_array())[0].as_u64(), 0u);
  EXPECT_GT(*(*hit.as_array())[1].as_u64(), 0u);
}

// ---- what the page may reach --------------------------------------------------------------

TEST(Security, APageOfAnotherOriginCannotReachTheCommands) {
  zeph_testing::LogCapture log;
  // Replaces the page that all tests share, so the entry page is loaded again at the end of this
  // test; without that the later tests would have no bridge.
  ASSERT_TRUE(harness->page().load(gui_test::kForeignPage));
  EXPECT_EQ(js("return typeof window.__zeph;"), "\"undefined\"");
  // The message handler lives in the bridge's own script world: no page script sees it, and
  // on another origin no relay takes what is posted the bridge's way.
  EXPECT_EQ(js("return typeof (window.webkit && window.webkit.messageHandlers &&"
               " window.webkit.messageHandlers.zeph);"),
            "\"undefined\"");
  // Both commands would leave a trace if they ran: cancel_scan a log line, window_maximize a
  // maximised window.
  js("for (const cmd of ['cancel_scan', 'window_maximize'])"
     " document.dispatchEvent(new CustomEvent('zeph:post',"
     " {detail: JSON.stringify({id: 1, cmd, args: {}}), cancelable: true}));");
  // There is no event to wait for when nothing should happen, so the loop turns for a fixed time
  // to give a wrongly accepted message the chance to act.
  spin_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(log.contains("action: cancel_scan"));
  EXPECT_EQ(harness->shell().window_port().is_maximized(), false);
  ASSERT_TRUE(harness->page().load(std::string(kEntryUrl)));
  EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
}

TEST(Security, NavigationToTheWebIsRefused) {
  zeph_testing::LogCapture log;
  // The marker lives in the page's window object, so it is lost if the page is replaced. The
  // .invalid domain is reserved and never resolves.
  js("window.marker = 'still here'; location.href = 'https://example.invalid/';");
  spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(js("return window.marker;"), "\"still here\"");
  EXPECT_STREQ(webkit_web_view_get_uri(harness->shell().view()), "zeph://localhost/index.html");
  // Needed besides the marker: the host cannot resolve, so the page could stay simply because the
  // load failed. The log line shows that the navigation was refused.
  EXPECT_TRUE(log.contains("navigation refused: https://example.invalid/"));
}

// ---- the window ---------------------------------------------------------------------------

TEST(Window, OpensAt1100x720AndClampsAt600x480) {
  GtkWindow* window = harness->shell().main_window().window();
  int w = 0, h = 0;
  // Read before the helper below and the maximise test act on the shared window, as the opening
  // size can only be seen while nothing has changed it.
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 720);
  EXPECT_STREQ(gtk_window_get_title(window), "Tidewright — Duplicate and similar photo finder");
  gui_test::expect_size_clamps_at_minimum(window);
}

TEST(Window, MaximiseCommandToggles) {
  gui_test::expect_maximise_toggles_from_page(harness->shell(), harness->page());
}

// ---- the folder picker --------------------------------------------------------------------

TEST(FolderPicker, PickFolderOpensThePickerAndAnswersTheChoiceOrNull) {
  const auto start = harness->scratch() / "Photos 2024";
  std::filesystem::create_directories(start);
  // Cancel comes first, then accept, so the second turn also shows that a cancelled pick does not
  // keep the next one from opening.
  for (const bool accept : {false, true}) {
    // The call is not awaited: it settles only once the dialog is answered, which this test does
    // further down, so waiting here would never end. 'waiting' differs from both possible answers,
    // null and the path.
    js("window.picked = 'waiting'; window.__zeph.invoke('pick_folder', {start: " +
       quoted(start.string()) + "}).then((f) => { window.picked = f; });");
    GtkWidget* dialog = gui_test::open_chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string(kPickerTitle).c_str());
    // The title is drawn in a font that has its characters, not as empty boxes.
    PangoLayout* title = gtk_widget_create_pango_layout(dialog, std::string(kPickerTitle).c_str());
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(title), 0)
        << "no installed font draws the picker's title";
    // The layout was created for the caller, who holds its only reference.
    g_object_unref(title);
    ASSERT_TRUE(spin_until(
        [&] {
          // The chooser loads its folder asynchronously and may return null until then, so the
          // test waits for the start folder; accepting earlier could answer with something else.
          // The returned string is a new copy, freed on each turn.
          gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
          const bool there = current != nullptr && start == current;
          g_free(current);
          return there;
        },
        std::chrono::seconds(10)));
    // The page still gets answers while the picker is open; the pick has not answered.
    EXPECT_EQ(js("return await window.__zeph.invoke('get_app_version', {});"), "\"1.1.2\"");
    EXPECT_EQ(js("return window.picked;"), "\"waiting\"");
    // Stands in for a click on the dialog's button. Accepting without selecting anything must give
    // the folder the picker opened in.
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    const std::string expected = accept ? quoted(start.string()) : "null";
    ASSERT_TRUE(spin_until([&] { return js("return window.picked;") == expected; }))
        << js("return window.picked;");
  }
}

// ---- closing ------------------------------------------------------------------------------

TEST(Closing, WindowCloseEndsTheProgramWithZero) {
  // An exit code exists only once a process has ended, so a child is closed here and the harness
  // of this process stays out of it.
  gui_test::expect_closing_child_ends_with_zero("loaded");
}

}  // namespace
}  // namespace zeph_app::shell

int main(int argc, char** argv) {
  using namespace zeph_app::shell;
  // Given a shell, the callback starts the application on it and passes on only the dispatcher,
  // while Harness::start keeps the whole StartedApplication. The value returned by gui_test_main
  // is the program's exit code.
  return zeph_app::gui_test::gui_test_main(
      argc, argv, harness, [](Shell& shell) { return start_application(shell).dispatcher; });
}
