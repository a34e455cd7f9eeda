// The media commands through the dispatcher: previews made on the thumbnail pool and stored
// where the image schemes find them, their failure texts and warnings, and the picker seam.
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/media.h"
#include "data_dir/data_dir.h"
#include "json/value.h"
#include "json/writer.h"
#include "testing/app_fakes.h"
#include "testing/command_app.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "thumb_protocol/handler.h"

namespace {

namespace commands = zeph_app::commands;
namespace json = zeph_core::json;
using zeph_core::log::Level;

// The default photo name holds a space and non-ASCII letters, so each test that uses it also
// carries such a path through the JSON arguments, the file system and the scheme request.
struct App : zeph_testing::CommandApp {
  std::filesystem::path photo(std::string_view name = "beach 日本.jpg") const {
    return dir.write(name, zeph_testing::encode_jpeg(zeph_testing::gradient(640, 480)));
  }
};

// Goes through the JSON writer, quotes included, so the result can be pasted straight into
// argument text whatever characters the path has.
std::string quoted(const std::filesystem::path& p) {
  std::string out;
  json::append_quoted(out, p.string());
  return out;
}

// The JSON text of a data URL reply, as a string.
std::string url_of(const commands::Answer& a) {
  // A reply that is not JSON, or not a JSON string, gives an empty string, so the prefix checks
  // fail with a message instead of dereferencing nothing.
  auto v = json::parse_value(a.text);
  return v && v->is_string() ? *v->as_string() : std::string();
}

// What the image schemes answer for the photo now.
int scheme_status(std::string_view kind, const std::filesystem::path& photo,
                  std::string_view query = "") {
  zeph_app::thumb_protocol::ImageRequest request;
  request.path = fmt::format("/{}/{}", kind, photo.string());
  request.query = std::string(query);
  return zeph_app::thumb_protocol::handle_image_request(request).status;
}

TEST(MediaCommands, ThumbnailIsMadeInItsSizeClassAndTheSchemeServesItAfterwards) {
  // Each row pins a class boundary. A thumbnail made for 0 is found by max=320, so 0 falls in the
  // 320 class; 100 shares that class while 321 is already beyond it; 5000 is brought down to the
  // class that answers max=1024.
  const struct {
    std::uint32_t max_px;
    const char* served;      // a request the scheme then answers from the cache
    const char* not_served;  // one of another size class, still a miss
  } cases[] = {
      {0, "max=320", "max=512"},
      {320, "max=100", "max=321"},
      {5000, "max=1024", "max=320"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_px);
    // A new App for each row, since the rows overlap: the first fills the 320 class, and the
    // second expects a miss there before its own call.
    App a;
    const auto photo = a.photo();
    // The miss beforehand proves that the 200 further down comes from what the command stored.
    EXPECT_EQ(scheme_status("thumb", photo, c.served), 404);
    const commands::Answer answer = a.call(
        "load_thumbnail", fmt::format(R"({{"path":{},"maxPx":{}}})", quoted(photo), c.max_px));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_TRUE(url_of(answer).starts_with("data:image/webp;base64,")) << answer.text;
    EXPECT_EQ(scheme_status("thumb", photo, c.served), 200);
    EXPECT_EQ(scheme_status("thumb", photo, c.not_served), 404);
    // A second call is the same bytes, from the cache.
    EXPECT_EQ(a.call("load_thumbnail",
                     fmt::format(R"({{"path":{},"maxPx":{}}})", quoted(photo), c.max_px))
                  .text,
              answer.text);
  }
}

TEST(MediaCommands, FullImageIsAJpegDataUrlThatTheFullSchemeServesAfterwards) {
  App a;
  const auto photo = a.photo();
  EXPECT_EQ(scheme_status("full", photo), 404);
  const commands::Answer answer = a.call("load_full_image", "{\"path\":" + quoted(photo) + "}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(url_of(answer).starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(scheme_status("full", photo), 200);
}

// The warning must be the row's prefix followed by exactly the text the caller got, so log and
// reply cannot drift apart. The size appears as sent: 5000 stays 5000 and 0 stays 0, though both
// are mapped to another class when a thumbnail is made.
TEST(MediaCommands, AFailedDecodeAnswersItsTextAndWarnsWithThePathAndTheSizeAsSent) {
  App a;
  const auto missing = a.dir / "gone" / "no such.jpg";
  // This file exists and has a photo's extension, so the failure comes from its content, unlike
  // the missing path above.
  const auto not_a_photo = a.dir.write("notes.jpg", "this is not a JPEG");
  const struct {
    const char* command;
    std::filesystem::path path;
    std::string args_tail;
    std::string warning;
  } cases[] = {
      {"load_thumbnail", missing, ",\"maxPx\":5000",
       fmt::format("thumbnail fallback decode failed: {} max=5000: ", missing.string())},
      {"load_thumbnail", not_a_photo, ",\"maxPx\":0",
       fmt::format("thumbnail fallback decode failed: {} max=0: ", not_a_photo.string())},
      {"load_full_image", missing, "",
       fmt::format("full image fallback decode failed: {}: ", missing.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // One capture per row, so the count of exactly one warning covers a single call.
    zeph_testing::LogCapture log;
    const commands::Answer answer =
        a.call(c.command, "{\"path\":" + quoted(c.path) + c.args_tail + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    const auto warnings = log.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.warning + answer.text);
    for (const auto& line : log.lines()) {
      if (line.level == Level::Warn) {
        EXPECT_EQ(line.target, "zeph_app::commands::media");
      }
    }
  }
  // All rows share one App, so this one check covers every failure: the thumbnail directory may be
  // absent or empty, but no failed call may leave a file in it.
  EXPECT_FALSE(std::filesystem::exists(zeph_core::data_dir::thumbs_dir()) &&
               !std::filesystem::is_empty(zeph_core::data_dir::thumbs_dir()));
}

// Arguments are read in the order they were declared. The second row shows it: -1 does not fit
// maxPx either, yet the missing path is what gets reported.
TEST(MediaCommands, BadArgumentsAreRefusedBeforeAnyDecodeAndWithoutAWarning) {
  App a;
  zeph_testing::LogCapture log;
  const struct {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"load_thumbnail", R"({"path":"/x.jpg"})",
       "invalid args `maxPx` for command `load_thumbnail`: command load_thumbnail missing "
       "required key maxPx"},
      {"load_thumbnail", R"({"maxPx":-1})",
       "invalid args `path` for command `load_thumbnail`: command load_thumbnail missing "
       "required key path"},
      {"pick_folder", R"({"start":7})",
       "invalid args `start` for command `pick_folder`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    const commands::Answer answer = a.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_TRUE(log.messages(Level::Warn).empty());
}

TEST(MediaCommands, APanicOnTheThumbnailPoolFailsTheCallWithTheTaskTextAndThePoolGoesOn) {
  App a;
  commands::CommandTable table;
  table.add_async("panicky", commands::kNoInject, commands::args<>(), [](commands::AsyncCall call) {
    // The job never returns normally, so without the explicit int its type would be void, and
    // run_on_thumb_pool needs a value to move out of the result.
    call.hop([] { return commands::run_on_thumb_pool([]() -> int { zeph::panic("bad pixels"); }); },
             commands::JoinRule::description_only());
  });
  table.add_async("fine", commands::kNoInject, commands::args<>(), [](commands::AsyncCall call) {
    call.hop([] { return commands::run_on_thumb_pool([] { return 5; }); },
             commands::JoinRule::description_only());
  });
  // Waiting before returning keeps the probe alive until its reply has arrived, and makes the two
  // calls run strictly one after the other.
  const auto call = [&](std::string_view name) {
    zeph_testing::ReplyProbe probe;
    EXPECT_TRUE(commands::dispatch_command(table, a.app, name, commands::Payload(), "main",
                                           probe.handle()));
    return probe.wait();
  };
  const commands::Answer failed = call("panicky");
  EXPECT_FALSE(failed.ok);
  // The panic crosses from the pool thread to the blocking task, whose failure text is the whole
  // answer. The task number varies between runs, so only its digits are matched.
  EXPECT_TRUE(
      std::regex_match(failed.text, std::regex(R"(task \d+ panicked with message "bad pixels")")))
      << failed.text;
  // Run after the panic, this shows that the pool still takes jobs; the hop has no second step, so
  // the returned 5 becomes the reply itself.
  EXPECT_EQ(call("fine").text, "5");
}

// A picker that answers what the test says, on a thread of its own.
class ScriptedPicker final : public commands::FolderPicker {
 public:
  explicit ScriptedPicker(std::optional<std::string> choice) : choice_(std::move(choice)) {}
  // The start is recorded before the thread begins, so a test that has its answer can read it
  // without a lock. The detached thread owns its choice and callback and touches nothing of the
  // picker, which may be gone by then.
  void pick(std::optional<std::string> start, Picked done) override {
    starts.push_back(std::move(start));
    std::thread([choice = choice_, done = std::move(done)]() mutable {
      done(std::move(choice));
    }).detach();
  }
  std::vector<std::optional<std::string>> starts;

 private:
  std::optional<std::string> choice_;
};

// An explicit null and an absent key both reach the picker as no start, and a cancelled choice is
// a successful null, not an error.
TEST(MediaCommands, PickFolderAnswersThePickersChoiceOrNull) {
  const struct {
    std::optional<std::string> choice;
    std::string args;
    std::optional<std::string> start;
    std::string reply;
  } cases[] = {
      {"/home/u/Photos 2024", R"({"start":"/home/u"})", "/home/u", R"("/home/u/Photos 2024")"},
      {std::nullopt, R"({"start":null})", std::nullopt, "null"},
      {"/x", "{}", std::nullopt, R"("/x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    App a;
    auto picker = std::make_shared<ScriptedPicker>(c.choice);
    // Registered under the interface type, because the command looks up FolderPicker and not the
    // concrete class; the test keeps its own pointer to read the recorded starts.
    a.app.manage<commands::FolderPicker>(picker);
    const commands::Answer answer = a.call("pick_folder", c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, c.reply);
    ASSERT_EQ(picker->starts.size(), 1u);
    EXPECT_EQ(picker->starts[0], c.start);
  }
  // With no picker registered the command answers at once, and the given start is ignored.
  App without_picker;
  EXPECT_EQ(without_picker.call("pick_folder", R"({"start":"/tmp"})").text, "null");
}

}  // namespace
