/*
 * Exercises the state event stream and the heartbeat against a recording sink, looking at the
 * payload text that would reach the page. Most tests build a Stream, emit through the `cs`
 * functions and then parse the recorded payloads back, either for their numbers or for the inner
 * event alone. Times are fixed where the whole text is compared and left out elsewhere. The last
 * test runs the real heartbeat thread, so it is the one that depends on elapsed time.
 */
#include "core_stream/stream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core_stream/heartbeat.h"
#include "json/value.h"
#include "testing/app_fakes.h"
#include "testing/log_capture.h"

namespace {

namespace cs = zeph_app::core_stream;
namespace model = zeph_core::model;
namespace json = zeph_core::json;
using zeph_app::AppHandle;
using zeph_testing::RecordingEventSink;

// An app wired for emitting. The test keeps its own pointers to the sink and the counter, so it
// can read the events, make the sink fail, or detach it and put it back with its record intact.
struct Stream {
  AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<cs::CoreEventState> state = std::make_shared<cs::CoreEventState>();

  Stream() {
    app.set_event_sink(sink);
    // emit_core_event and publish_groups find the counter through the app, so without this line
    // both would log a warning and drop the event.
    app.manage(state);
  }
  // Reads the numbers from the recorded payloads, not from the counter, so a number used up by a
  // lost event shows as a gap. Expects each payload to be JSON with an unsigned `seq`.
  std::vector<std::uint64_t> seqs() const {
    std::vector<std::uint64_t> out;
    for (const auto& e : sink->events()) {
      auto v = json::parse_value(e.payload);
      out.push_back(*v->find("seq")->as_u64());
    }
    return out;
  }
};

TEST(StateEvents, EnvelopeIsTheRecordsJsonUnderTheStateName) {
  Stream s;
  const model::CoreEvent event = model::ScanDone{3, 1, 4096};
  cs::emit_state_event(*s.state, s.app, event, [] { return std::uint64_t{1234}; });
  const auto events = s.sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "state");
  // The first comparison ties the tail assembled by hand to the record's own serializer; the
  // second pins the text itself, so a change made to both would still be noticed.
  EXPECT_EQ(events[0].payload, json::to_json(model::CoreEventEnvelope{0, 1234, event}));
  EXPECT_EQ(events[0].payload,
            R"({"seq":0,"ts":1234,"event":{"kind":"scan_done","payload":{"file_count":3,)"
            R"("group_count":1,"reclaimable_bytes":4096}}})");
}

TEST(StateEvents, NumbersStartAtZeroAndFailedOrUndeliverableEmitsUseTheirNumber) {
  Stream s;
  for (int i = 0; i < 3; ++i) cs::emit_core_event(s.app, model::Heartbeat{});
  EXPECT_EQ(s.seqs(), (std::vector<std::uint64_t>{0, 1, 2}));

  // The failing sink uses up number 3 and records nothing. With no sink at all, deliver() takes
  // number 4 itself, so the next recorded event carries 5.
  s.sink->fail = true;
  cs::emit_core_event(s.app, model::Heartbeat{});
  s.sink->fail = false;
  s.app.set_event_sink(nullptr);  // no web view
  cs::emit_core_event(s.app, model::Heartbeat{});
  s.app.set_event_sink(s.sink);
  cs::emit_core_event(s.app, model::Heartbeat{});
  EXPECT_EQ(s.seqs(), (std::vector<std::uint64_t>{0, 1, 2, 5}));
}

TEST(StateEvents, ConcurrentEmitsGetUniqueGapFreeNumbersInDeliveryOrder) {
  Stream s;
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) cs::emit_core_event(s.app, model::DeleteProgress{1, 2});
    });
  for (auto& t : threads) t.join();
  const auto seqs = s.seqs();
  ASSERT_EQ(seqs.size(), std::size_t{kThreads * kEach});
  // The sink takes the number under its queue lock: delivery order is number order.
  for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
}

TEST(StateEvents, WithoutTheManagedStateTheEventIsDroppedWithAWarning) {
  // Stream is not used here because its constructor registers the counter whose absence is under
  // test.
  AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  auto sink = std::make_shared<RecordingEventSink>();
  app.set_event_sink(sink);
  zeph_testing::LogCapture logs;
  cs::emit_core_event(app, model::Heartbeat{});
  cs::publish_groups(app, {});
  EXPECT_TRUE(sink->events().empty());
  const auto warns = logs.messages(zeph_core::log::Level::Warn);
  // One line from each entry point: both look the state up before they build any text.
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], "CoreEventState (Arc) not managed — skipping event emit");
}

// Path and size differ between the groups made here, so a swapped or repeated group would change
// the written event.
model::SimilarityGroup group_of(const char* path, std::uint64_t size) {
  model::SimilarityGroup g;
  g.photos.push_back(model::PhotoFile{});
  g.photos.back().path = path;
  g.photos.back().size = size;
  g.reclaimable_bytes = size;
  g.algo = "dhash";
  return g;
}

// The envelope without its number and time, for comparing events made at different moments.
json::Value event_of(const RecordingEventSink::Event& e) {
  // The value is copied out before the parsed temporary it belongs to is destroyed at the end of
  // the statement.
  return *json::parse_value(e.payload)->find("event");
}

TEST(StateEvents, PublishGroupsWritesTheSameEventAsACopyAndKeepsTheList) {
  // The empty list matters as well: its payload must be an empty array, not a missing key.
  for (std::size_t n : {std::size_t{0}, std::size_t{2}}) {
    Stream s;
    std::vector<model::SimilarityGroup> groups;
    if (n > 0) groups = {group_of("/p/a.jpg", 10), group_of("/p/b.jpg", 20)};
    const auto kept = groups;
    cs::publish_groups(s.app, groups);
    cs::emit_core_event(s.app, model::ScanGroups{groups});
    const auto events = s.sink->events();
    ASSERT_EQ(events.size(), 2u);
    // The two envelopes carry numbers 0 and 1 and their own times, so only the inner events can be
    // equal.
    EXPECT_EQ(event_of(events[0]), event_of(events[1]));
    EXPECT_EQ(*event_of(events[0]).find("kind")->as_string(), "scan_groups");
    EXPECT_EQ(event_of(events[0]).find("payload")->as_array()->size(), n);
    EXPECT_EQ(groups, kept);
  }
}

TEST(Heartbeat, OnePassListsOnlyTheRunningOperationsNewestFirst) {
  Stream s;
  std::uint64_t now = 100;
  // The clock reads `now` by reference, so each assignment below dates the operations changed
  // after it.
  zeph_app::ops::OpRegistry ops([&] { return now; });
  // Each guard needs a named variable: a discarded one would mark its operation failed at once and
  // take it out of the running list.
  auto a = zeph_app::ops::op_begin(ops, "scan-a", "scan", "walk");
  now = 200;
  auto b = zeph_app::ops::op_begin(ops, "delete-b", "delete", "moving");
  zeph_app::ops::op_settle(ops, "delete-b", "done", "");
  now = 300;
  auto c = zeph_app::ops::op_begin(ops, "scan-c", "scan", "walk");
  zeph_app::ops::op_settle(ops, "scan-c", "failed", "");

  cs::heartbeat_pass(s.app, ops, *s.state);
  now = 400;
  auto d = zeph_app::ops::op_begin(ops, "delete-d", "delete", "moving");
  // delete-d, begun at 400, comes before scan-a, last changed at 100.
  cs::heartbeat_pass(s.app, ops, *s.state);
  zeph_app::ops::op_settle(ops, "scan-a", "done", "");
  zeph_app::ops::op_settle(ops, "delete-d", "done", "");
  // Nothing runs any more, yet the pass still sends an event and uses number 2.
  cs::heartbeat_pass(s.app, ops, *s.state);

  const auto events = s.sink->events();
  ASSERT_EQ(events.size(), 3u);
  const char* expected[] = {
      R"({"kind":"heartbeat","payload":{"running_ops":["scan-a"]}})",
      R"({"kind":"heartbeat","payload":{"running_ops":["delete-d","scan-a"]}})",
      R"({"kind":"heartbeat","payload":{"running_ops":[]}})",
  };
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(json::to_json_text(event_of(events[i])), expected[i]);
  EXPECT_EQ(s.seqs(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(Heartbeat, SetUpRegistersTheStatesAndBeatsAboutOnceASecond) {
  // The heartbeat thread never ends, so its app lives to the end of the process.
  auto* app = new AppHandle{zeph_app::runtime::AppOptions{1, {}}};
  auto sink = std::make_shared<RecordingEventSink>();
  app->set_event_sink(sink);
  auto ops = std::make_shared<zeph_app::ops::OpRegistry>();
  // Registered ahead of set-up, so that set-up finds a registry in place and has to use it.
  ASSERT_TRUE(app->manage(ops));
  ASSERT_TRUE(cs::setup_ops_and_events(*app));
  EXPECT_EQ(app->state<zeph_app::ops::OpRegistry>(), ops);  // the earlier one was kept
  ASSERT_NE(app->state<cs::CoreEventState>(), nullptr);
  // Begun after the thread has started, so the check below looks at the second beat, which comes a
  // full sleep after the first.
  auto guard = zeph_app::ops::op_begin(*ops, "scan-1-0000", "scan", "walk");
  // Waits at most 100 × 50 ms = 5 s and stops once two beats are in, which takes about 2 s.
  for (int i = 0; i < 100 && sink->events().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto events = sink->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(json::to_json_text(event_of(events[1])),
            R"({"kind":"heartbeat","payload":{"running_ops":["scan-1-0000"]}})");
}

}  // namespace
