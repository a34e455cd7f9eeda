#include "telemetry/event_recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

using namespace zeph_core::telemetry;
using namespace std::chrono_literals;
using zeph_testing::read_file;
using zeph_testing::TempDir;

const EventContext kContext{"id-1", "1.1.2", "linux_x86_64"};

// Records what the analytics client would have sent; can hold the sender thread back.
class SendLog {
 public:
  EventRecorder::Send sender() {
    return [this](std::string_view name, const EventProps& props, const EventContext& context) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !held_; });
      sent_.push_back({std::string(name), props});
      EXPECT_EQ(context, kContext);
    };
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, EventProps>> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::pair<std::string, EventProps>> sent_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(EventRecorder, SendsCleanedEventsThenWritesTheirLinesInOrder) {
  TempDir dir;
  SendLog log;
  std::atomic<bool> on{true};
  EventRecorder recorder(
      dir / "sub/telemetry.jsonl", kContext, [&] { return on.load(); }, log.sender());
  recorder.record("scan_started", {});
  recorder.record("scan_completed", {{"file_count", "10"}, {"skipped", "2"}});
  recorder.record("keep_changed", {{"ctx", "in /home/ann"}});
  ASSERT_TRUE(recorder.flush(5s));

  const auto sent = log.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, "scan_started");
  EXPECT_EQ(sent[1].second, (EventProps{{"file_count", "10"}}));
  EXPECT_EQ(sent[2].second, (EventProps{{"ctx", "in <redacted>"}}));

  const auto lines = lines_of(read_file(dir / "sub/telemetry.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("event":"scan_started","os_version":"linux_x86_64","props":{})"),
            std::string::npos);
  EXPECT_NE(lines[1].find(R"("props":{"file_count":"10"})"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("event":"keep_changed")"), std::string::npos);
}

TEST(EventRecorder, RecordingNeverWaitsForTheNetwork) {
  TempDir dir;
  SendLog log;
  log.hold();  // the service does not answer
  EventRecorder recorder(
      dir / "telemetry.jsonl", kContext, [] { return true; }, log.sender());
  for (int i = 0; i < 10; ++i) recorder.record("keep_changed", {});  // returns at once
  EXPECT_FALSE(recorder.flush(10ms));
  log.release();
  ASSERT_TRUE(recorder.flush(5s));
  EXPECT_EQ(log.sent().size(), 10u);
}

TEST(EventRecorder, TheQueueIsBounded) {
  TempDir dir;
  SendLog log;
  log.hold();
  EventRecorder recorder(
      dir / "telemetry.jsonl", kContext, [] { return true; }, log.sender());
  for (std::size_t i = 0; i < kEventQueueCapacity + 50; ++i) recorder.record("e", {});
  log.release();
  ASSERT_TRUE(recorder.flush(5s));
  // One event may have left the queue before the rest arrived.
  EXPECT_GE(log.sent().size(), kEventQueueCapacity);
  EXPECT_LE(log.sent().size(), kEventQueueCapacity + 1);
}

TEST(EventRecorder, AnEventWaitingWhenTelemetryIsSwitchedOffIsDropped) {
  TempDir dir;
  SendLog log;
  std::atomic<bool> on{true};
  log.hold();
  EventRecorder recorder(
      dir / "telemetry.jsonl", kContext, [&] { return on.load(); }, log.sender());
  recorder.record("first", {});
  recorder.record("second", {});
  on = false;
  log.release();
  ASSERT_TRUE(recorder.flush(5s));
  // The first may already have been on its way; the second was still waiting.
  for (const auto& [name, props] : log.sent()) EXPECT_NE(name, "second");
  EXPECT_EQ(read_file(dir / "telemetry.jsonl").find("second"), std::string::npos);
}

TEST(EventRecorder, AnUnwritableLogIsIgnored) {
  TempDir dir;
  const auto blocker = dir.write("file", "x");
  SendLog log;
  EventRecorder recorder(
      blocker / "telemetry.jsonl", kContext, [] { return true; }, log.sender());
  recorder.record("scan_started", {});
  ASSERT_TRUE(recorder.flush(5s));
  EXPECT_EQ(log.sent().size(), 1u);  // sent all the same
}

}  // namespace
