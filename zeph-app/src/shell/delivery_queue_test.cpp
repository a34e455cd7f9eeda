/*
 * Checks what the page would receive from the queue: the order of items, how they are cut into
 * frames, what is dropped and when the owner is woken. Most tests queue replies and events, let
 * `drain` call take_frame until it answers none, and compare the joined batches or the items
 * parsed from them. Tests of replies in parts also call take_frame by hand between the parts,
 * since the result depends on how much text waits at that moment. Small budgets such as 16, 40 or
 * 64 bytes force the cuts that the default budget would hide.
 */
#include "shell/delivery_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "json/utf8.h"
#include "json/value.h"

namespace zeph_app::shell {
namespace {

using zeph_core::json::Value;

// Not 0, because an item with page 0 is an event and goes to whichever page load drains.
constexpr std::uint64_t kPage = 1;

// Drains everything ready and joins the pieces of each batch, as the page's script does.
struct Drained {
  std::vector<std::string> batches;  // whole batch texts
  // Kept unjoined so that tests can check sizes and the `more` flag frame by frame.
  std::vector<DeliveryQueue::Frame> frames;
};

Drained drain(DeliveryQueue& q, std::uint64_t page = kPage) {
  Drained d;
  std::string pending;
  // Runs to the empty answer, which also clears the queue's pending wake, so the next ready item
  // wakes again.
  while (auto frame = q.take_frame(page)) {
    pending += frame->text;
    if (!frame->more) d.batches.push_back(std::exchange(pending, {}));
    d.frames.push_back(std::move(*frame));
  }
  EXPECT_TRUE(pending.empty()) << "a batch was left unfinished";
  return d;
}

// Every item of every batch, in order, as parsed values.
std::vector<Value> items_of(const Drained& d) {
  std::vector<Value> out;
  for (const auto& b : d.batches) {
    // Tests that expect an unreadable batch must look at `batches` themselves: here one fails the
    // test and is skipped.
    auto v = zeph_core::json::parse_value(b);
    EXPECT_TRUE(v.has_value()) << b;
    if (!v || !v->is_array()) continue;
    for (auto& item : *v->as_array()) out.push_back(item);
  }
  return out;
}

// What follows the number in a state envelope.
constexpr std::string_view kTail = R"(,"ts":0,"event":{"kind":"heartbeat"}})";

std::string state_payload(std::uint64_t seq) {
  // The brace opened here is closed by the last brace of kTail.
  return "{\"seq\":" + std::to_string(seq) + std::string(kTail);
}

TEST(DeliveryQueue, RepliesAndEventsKeepTheirQueueOrderInOneBatch) {
  // A null wake is allowed: the queue checks it before calling, and these tests drain by hand.
  DeliveryQueue q(nullptr);
  std::atomic<std::uint64_t> seq{0};
  q.reply(kPage, 7, true, R"({"a":[1,2]})");
  q.emit("drag-drop", R"({"paths":["/tmp/x"]})");
  q.reply(kPage, 8, false, "Command nope not found");
  q.emit_numbered("state", seq, std::string(kTail));
  q.reply(kPage, 9, true, "null");

  const auto d = drain(q);
  ASSERT_EQ(d.batches.size(), 1u);
  EXPECT_EQ(d.batches[0],
            R"([{"id":7,"ok":true,"value":{"a":[1,2]}},)"
            R"({"event":"drag-drop","payload":{"paths":["/tmp/x"]}},)"
            R"({"id":8,"ok":false,"error":"Command nope not found"},)"
            R"({"event":"state","payload":{"seq":0,"ts":0,"event":{"kind":"heartbeat"}}},)"
            R"({"id":9,"ok":true,"value":null}])");
  EXPECT_FALSE(q.take_frame(kPage).has_value());
}

TEST(DeliveryQueue, ErrorTextsArriveAsPlainStringsWhateverTheyHold) {
  DeliveryQueue q(nullptr);
  const std::string nasty = "quote \" backslash \\ newline \n tab \t </script> \x01 é 日本";
  q.reply(kPage, 1, false, nasty);
  q.reply(kPage, 2, false, "bad byte \xff here");
  const auto items = items_of(drain(q));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(*items[0].find("error")->as_string(), nasty);
  // The byte 0xFF cannot occur in UTF-8, so it arrives as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(*items[1].find("error")->as_string(), "bad byte \xEF\xBF\xBD here");
  EXPECT_EQ(*items[1].find("ok")->as_bool(), false);
}

TEST(DeliveryQueue, AnErrorOfAKindCarriesItBesideItsUnchangedText) {
  DeliveryQueue q(nullptr);
  q.reply(kPage, 1, false, "scan cancelled", "cancelled");
  q.reply(kPage, 2, false, "A scan is already running.", "busy");
  // An empty kind leaves the key out altogether rather than sending an empty string.
  q.reply(kPage, 3, false, "disk full", "");
  q.reply(kPage, 4, true, "null", "cancelled");  // a value has no kind
  const auto d = drain(q);
  ASSERT_EQ(d.batches.size(), 1u);
  EXPECT_EQ(d.batches[0],
            R"([{"id":1,"ok":false,"error":"scan cancelled","kind":"cancelled"},)"
            R"({"id":2,"ok":false,"error":"A scan is already running.","kind":"busy"},)"
            R"({"id":3,"ok":false,"error":"disk full"},)"
            R"({"id":4,"ok":true,"value":null}])");

  // After parts of a value, the error that ends it keeps its kind.
  DeliveryQueue parts(nullptr, 16);
  parts.reply_part(kPage, 5, R"({"files":[{"path":"a"},)");
  parts.reply(kPage, 5, false, "scan cancelled", "cancelled");
  const auto p = drain(parts);
  // The first batch is the broken-off value, which no parser accepts; the error travels in a batch
  // of its own.
  ASSERT_EQ(p.batches.size(), 2u);
  EXPECT_EQ(p.batches[1], R"([{"id":5,"ok":false,"error":"scan cancelled","kind":"cancelled"}])");
}

TEST(DeliveryQueue, RepliesOfAnEarlierPageLoadAreDropped) {
  DeliveryQueue q(nullptr);
  q.reply(1, 1, true, "\"old\"");
  q.emit("state", "{}");
  // Both replies use call id 1, so only the page number tells them apart.
  q.reply(2, 1, true, "\"new\"");
  const auto items = items_of(drain(q, 2));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].find("event"), nullptr);
  EXPECT_EQ(*items[1].find("value")->as_string(), "new");
}

TEST(DeliveryQueue, SmallItemsFillFramesUpToTheBudgetWithoutSplitting) {
  DeliveryQueue q(nullptr, 64);
  // The first item, {"id":1,"ok":true,"value":0}, has 28 bytes and counts 29 with its separator.
  // Two make 58, a third would make 87 and pass 64, so the twenty items go in pairs as ten
  // batches.
  for (int i = 0; i < 20; ++i) q.reply(kPage, i + 1, true, std::to_string(i));
  const auto d = drain(q);
  EXPECT_GT(d.batches.size(), 3u);
  for (const auto& f : d.frames) {
    EXPECT_FALSE(f.more);
    // The budget of 64 plus the two brackets.
    EXPECT_LE(f.text.size(), 66u);
  }
  const auto items = items_of(d);
  ASSERT_EQ(items.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*items[i].find("id")->as_u64(), i + 1u);
}

TEST(DeliveryQueue, AnItemLargerThanAFrameTravelsInPiecesCutBetweenCharacters) {
  DeliveryQueue q(nullptr, 16);
  // Even this 28-byte item exceeds the budget, so each of the three replies becomes a batch of its
  // own.
  q.reply(kPage, 1, true, "1");
  std::string big = "\"";
  for (int i = 0; i < 200; ++i) big += "日本é";  // 3 + 3 + 2 bytes: cuts would split them
  big += "\"";
  q.reply(kPage, 2, true, big);
  q.reply(kPage, 3, true, "3");

  const auto d = drain(q);
  ASSERT_EQ(d.batches.size(), 3u);
  std::size_t pieces = 0;
  for (const auto& f : d.frames) {
    EXPECT_TRUE(zeph_core::json::is_valid_utf8(f.text));
    // A piece carries at most 16 bytes of the item, plus the opening bracket on the first or the
    // closing one on the last.
    EXPECT_LE(f.text.size(), 17u);
    pieces += f.more ? 1 : 0;
  }
  EXPECT_GT(pieces, 50u);
  const auto items = items_of(d);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(*items[1].find("value")->as_string(), big.substr(1, big.size() - 2));
}

// A big reply's value may go out while its command still works on its end.
TEST(DeliveryQueue, AReplyInPiecesGoesInWholeFramesWhileItGrowsThenItsRestAndWhatWaited) {
  int wakes = 0;
  DeliveryQueue q([&] { ++wakes; }, 40);
  std::atomic<std::uint64_t> seq{0};
  q.emit("drag-drop", "1");
  q.reply_part(kPage, 5, R"({"big":[)");  // 34 bytes with the item's head: less than a frame
  auto frame = q.take_frame(kPage);
  ASSERT_TRUE(frame && !frame->more);
  EXPECT_EQ(frame->text, R"([{"event":"drag-drop","payload":1}])") << "what came before goes first";
  EXPECT_FALSE(q.take_frame(kPage).has_value()) << "less than a frame waits for more";
  // The empty answer just before cleared the pending wake, so the next part must wake exactly
  // once.
  const int wakes_before = wakes;
  std::string numbers;
  for (int i = 1; i <= 30; ++i) numbers += std::to_string(i) + ",";
  q.reply_part(kPage, 5, numbers);  // 81 bytes: 115 in all
  EXPECT_EQ(wakes, wakes_before + 1) << "more text wakes the drain";
  q.emit_numbered("state", seq, std::string(kTail));  // waits behind the reply
  q.reply(kPage, 9, true, "null");                    // so does another call's answer
  std::string sent;
  // Of the 115 bytes, 80 go out in two frames, the first with "[" added. The 35 left are less than
  // a frame and stay while the reply is open.
  for (const std::size_t size : {41u, 40u}) {
    frame = q.take_frame(kPage);
    ASSERT_TRUE(frame && frame->more);
    EXPECT_EQ(frame->text.size(), size) << "whole frames, the first with its bracket";
    sent += frame->text;
  }
  EXPECT_FALSE(q.take_frame(kPage).has_value()) << "the end is still to come";
  // Adds four bytes and the item's closing brace to the 35 waiting: 40 bytes, which leave as one
  // last piece of 41 with "]".
  q.reply(kPage, 5, true, "99]}");
  const auto d = drain(q);
  for (const auto& f : d.frames) {
    EXPECT_LE(f.text.size(), 41u);
    sent += f.text;
  }
  // The pieces make one batch of one item; what waited follows.
  const std::size_t end = sent.find("}]") + 2;
  // The value ends in "]}", so the first "}]" in the text is where the item's brace meets the
  // batch's bracket.
  auto value = zeph_core::json::parse_value(sent.substr(0, end));
  ASSERT_TRUE(value) << sent;
  ASSERT_EQ(value->as_array()->size(), 1u);
  EXPECT_EQ(zeph_core::json::to_json_text((*value->as_array())[0]),
            R"({"id":5,"ok":true,"value":{"big":[)" + numbers + "99]}}");
  const std::string rest = sent.substr(end);
  EXPECT_LT(rest.find(R"({"event":"state","payload":{"seq":0)"),
            rest.find(R"({"id":9,"ok":true,"value":null})"))
      << rest;
  // Needed beside the order check: a missing reply would give npos, the largest position, and pass
  // as "later".
  EXPECT_NE(rest.find(R"({"id":9,"ok":true,"value":null})"), std::string::npos) << rest;
}

// The text that went out is let go while the reply grows (its buffer is reused): however the
// pieces and the drain interleave, the frames still make the one batch of the whole value.
TEST(DeliveryQueue, AReplyInManyPiecesArrivesWholeHoweverTheDrainKeepsUp) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    DeliveryQueue q([] {}, 64);
    std::string value;
    std::string sent;
    const auto take_some = [&](unsigned most) {
      for (unsigned i = 0; i < most; ++i) {
        auto frame = q.take_frame(kPage);
        if (!frame) return;
        EXPECT_LE(frame->text.size(), 66u);
        sent += frame->text;
      }
    };
    const unsigned pieces = 1 + random() % 40;
    for (unsigned p = 0; p < pieces; ++p) {
      // Two-byte characters too: frames are cut between characters.
      std::string piece = p == 0 ? "[" : "";
      for (unsigned i = random() % 300; i > 0; --i) piece += p % 3 == 0 ? "\"\xc3\xa9\"," : "12,";
      // Elements end in a comma and the final part is "1]", so the joined parts stay one valid
      // array.
      if (piece.empty()) piece = "0,";
      q.reply_part(kPage, 3, piece);
      value += piece;
      // Takes zero to five frames, so the drain sometimes keeps up and sometimes falls far behind.
      take_some(random() % 6);
    }
    q.reply(kPage, 3, true, "1]");
    for (const auto& f : drain(q).frames) sent += f.text;
    // Comparing the exact text also proves there was one batch: a second would add brackets in the
    // middle.
    EXPECT_EQ(sent, R"([{"id":3,"ok":true,"value":)" + value + "1]}]") << "round " << round;
    EXPECT_TRUE(zeph_core::json::parse_value(sent).has_value()) << "round " << round;
  }
}

TEST(DeliveryQueue, AnErrorAfterPiecesLeavesTheirBatchUnreadableAndAnswersTheError) {
  DeliveryQueue q(nullptr, 16);
  q.reply_part(kPage, 5, R"({"files":[{"path":"a"},)");
  q.reply(kPage, 5, false, "command ended without a reply");
  const auto d = drain(q);
  ASSERT_EQ(d.batches.size(), 2u);
  EXPECT_FALSE(zeph_core::json::parse_value(d.batches[0]).has_value()) << d.batches[0];
  // The byte that spoils the JSON is 0x01, which is ASCII, so the text can still be handed over as
  // a string.
  EXPECT_TRUE(zeph_core::json::is_valid_utf8(d.batches[0]));
  EXPECT_EQ(d.batches[1], R"([{"id":5,"ok":false,"error":"command ended without a reply"}])");
}

TEST(DeliveryQueue, PiecesOfAReplyToAnEarlierPageLoadGoNowhere) {
  DeliveryQueue q(nullptr, 16);
  q.reply_part(kPage, 5, std::string(100, '1'));
  q.emit("state", "1");
  // The open reply's text is thrown away, but its item stays in front to receive later parts, and
  // the event behind it has to wait.
  EXPECT_FALSE(q.take_frame(kPage + 1).has_value());
  q.reply_part(kPage, 5, std::string(100, '2'));
  EXPECT_FALSE(q.take_frame(kPage + 1).has_value());
  // Completes the reply. None of it was ever sent, so it is dropped like any whole reply for
  // another page, and the event can go.
  q.reply(kPage, 5, true, "3");
  const auto d = drain(q, kPage + 1);
  ASSERT_EQ(d.batches.size(), 1u);
  EXPECT_EQ(d.batches[0], R"([{"event":"state","payload":1}])");
}

TEST(DeliveryQueue, WakesOnceUntilDrainedToEmpty) {
  int wakes = 0;
  DeliveryQueue q([&] { ++wakes; });
  q.emit("state", "1");
  q.emit("state", "2");
  EXPECT_EQ(wakes, 1);
  // One frame takes both events, but the wake stays pending until take_frame answers none.
  ASSERT_TRUE(q.take_frame(kPage).has_value());
  q.emit("state", "3");
  EXPECT_EQ(wakes, 1);  // a drain is still due: it takes this one too
  ASSERT_TRUE(q.take_frame(kPage).has_value());
  EXPECT_FALSE(q.take_frame(kPage).has_value());
  q.emit("state", "4");
  EXPECT_EQ(wakes, 2);
}

TEST(DeliveryQueue, AStateEventStillBeingBuiltHoldsBackLaterItems) {
  std::promise<void> release;
  std::promise<void> building;
  int wakes = 0;
  DeliveryQueue q([&] { ++wakes; });
  std::atomic<std::uint64_t> seq{0};
  std::thread slow([&] {
    q.emit_numbered_with("state", seq, [&](std::uint64_t n) {
      // Runs after number 0 and its place are taken, so once the main thread sees this signal, the
      // next event must get number 1.
      building.set_value();
      release.get_future().wait();
      return state_payload(n);
    });
  });
  building.get_future().wait();
  q.emit_numbered("state", seq, std::string(kTail));  // seq 1, ready at once
  q.reply(kPage, 5, true, "null");
  // Two ready items wait, yet the front one is not, so a wake would find nothing to send.
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(q.take_frame(kPage).has_value());
  release.set_value();
  // The wake runs on this thread when the item is filled; joining first makes the plain int
  // readable here.
  slow.join();
  EXPECT_EQ(wakes, 1);

  const auto items = items_of(drain(q));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(*items[0].find("payload")->find("seq")->as_u64(), 0u);
  EXPECT_EQ(*items[1].find("payload")->find("seq")->as_u64(), 1u);
  EXPECT_EQ(*items[2].find("id")->as_u64(), 5u);
}

TEST(DeliveryQueue, AFailedBuildLosesItsEventButUsesUpItsNumber) {
  DeliveryQueue q(nullptr);
  std::atomic<std::uint64_t> seq{0};
  q.emit_numbered_with("state", seq, state_payload);
  q.emit_numbered_with("state", seq,
                       [](std::uint64_t) -> std::string { throw std::runtime_error("no"); });
  q.emit_numbered_with("state", seq, state_payload);
  const auto items = items_of(drain(q));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(*items[0].find("payload")->find("seq")->as_u64(), 0u);
  // Number 1 went to the build that threw. Its place was filled with empty text, which the drain
  // skips, so the page sees 0 and then 2.
  EXPECT_EQ(*items[1].find("payload")->find("seq")->as_u64(), 2u);
}

TEST(DeliveryQueue, StateEventsFromManyThreadsArriveCompleteAndInSequence) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10000;
  // Atomic, because the wake is called on whichever producer thread queued the item.
  std::atomic<int> wakes{0};
  DeliveryQueue q([&] { ++wakes; }, 4096);
  std::atomic<std::uint64_t> seq{0};
  std::vector<std::uint64_t> seen;
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    // Drains while the producers run, as the main loop does.
    while (true) {
      // Read before draining. `done` is set after all producers have ended, so a true value means
      // one more full drain gets everything; read afterwards, it could miss items queued in
      // between.
      const bool finished = done.load();
      while (auto f = q.take_frame(kPage)) {
        // Each item is far below 4096 bytes, so every frame is a whole batch and parses without
        // joining.
        auto v = zeph_core::json::parse_value(f->text);
        ASSERT_TRUE(v.has_value());
        for (const auto& item : *v->as_array())
          seen.push_back(*item.find("payload")->find("seq")->as_u64());
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) q.emit_numbered("state", seq, std::string(kTail));
    });
  }
  for (auto& p : producers) p.join();
  done = true;
  drainer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  // Equality at each index rules out gaps, duplicates and swaps at once.
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  // How many wakes occur depends on timing; only the first is certain.
  EXPECT_GE(wakes.load(), 1);
}

TEST(DeliveryQueue, NumberedEventsCountOnTheCallersCounterAndKeepTheirTailWhole) {
  DeliveryQueue q(nullptr);
  std::atomic<std::uint64_t> seq{41};
  q.emit_numbered(
      "state", seq,
      std::string(R"(,"ts":5,"event":{"kind":"heartbeat","payload":"bad )") + "\xff" + R"("}})");
  q.emit_numbered("state", seq, std::string(kTail));
  // The counter belongs to the caller and starts at 41: the two events take 41 and 42, leaving 43
  // as the next.
  EXPECT_EQ(seq.load(), 43u);
  const auto items = items_of(drain(q));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(*items[0].find("event")->as_string(), "state");
  const Value* first = items[0].find("payload");
  EXPECT_EQ(*first->find("seq")->as_u64(), 41u);
  EXPECT_EQ(*first->find("ts")->as_u64(), 5u);
  EXPECT_EQ(*first->find("event")->find("payload")->as_string(), "bad \xEF\xBF\xBD");
  EXPECT_EQ(*items[1].find("payload")->find("seq")->as_u64(), 42u);
}

}  // namespace
}  // namespace zeph_app::shell
