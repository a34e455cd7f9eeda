/*
 * Tests who gets a slot, who loses one and who has to wait. The table and the share test pass
 * made-up times to take, so ages of many seconds need no sleeping. The queue test uses real
 * threads and the real clock, and steers them by watching the waiting count rather than by delays.
 * Slots stay taken as long as the vectors hold them, so dropping an element is how a test gives
 * one back.
 */
#include "transfer_server/request_slots.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

using namespace std::chrono_literals;
using Clock = RequestSlots::Clock;

// The common origin: holders start at an offset from it and newcomers come at t0 + 10s, which
// makes the ages exact.
const Clock::time_point t0 = Clock::now();

// With the default wait of zero a newcomer is refused at once instead of blocking the test.
RequestSlots::Rules rules(Clock::duration wait = 0s, std::uint64_t kept_rate = 1000) {
  return {.total = 4, .per_address = 2, .fair_time = 1s, .kept_rate = kept_rate, .wait = wait};
}

struct Held {
  const char* name;
  std::uint32_t address;
  Clock::duration since;
  std::uint64_t bytes;
  bool reading = true;  // waiting on its client
};

TEST(RequestSlots, WhoYieldsASlotToANewcomer) {
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::uint32_t newcomer;  // arrives at second 10
    const char* expected;    // the one cut, or "" when refused
  };
  // At second 10 a holder since second 0 keeps the pace (1,000 bytes a second) with 10,000.
  const Case cases[] = {
      {"a body that never started yields first",
       {{"a", 1, 0s, 0}, {"b", 2, 0s, 5'000}, {"c", 3, 0s, 20'000}, {"d", 4, 0s, 20'000}},
       9,
       "a"},
      {"within their fair time, none yields",
       {{"a", 1, 9500ms, 0}, {"b", 2, 9500ms, 0}, {"c", 3, 9500ms, 0}, {"d", 4, 9500ms, 0}},
       9,
       ""},
      {"holders keeping the pace stay",
       {{"a", 1, 0s, 10'000}, {"b", 2, 0s, 20'000}, {"c", 3, 0s, 30'000}, {"d", 4, 0s, 40'000}},
       9,
       ""},
      {"an address that holds a slot pushes out no slow one",
       {{"a", 1, 0s, 0}, {"b", 2, 0s, 0}, {"c", 3, 0s, 0}, {"d", 4, 0s, 0}},
       1,
       ""},
      {"an address over its share yields at once, whatever its pace",
       {{"a1", 1, 9900ms, 900}, {"a2", 1, 9900ms, 0}, {"c", 3, 0s, 20'000}, {"d", 4, 0s, 20'000}},
       9,
       "a2"},
      {"but not to one that holds a slot itself",
       {{"a1", 1, 9900ms, 900}, {"a2", 1, 9900ms, 0}, {"c", 3, 0s, 20'000}, {"d", 4, 0s, 0}},
       3,
       ""},
      {"a slow one before a crowded one",
       {{"a", 1, 0s, 0}, {"b1", 2, 9900ms, 900}, {"b2", 2, 9900ms, 900}, {"d", 4, 0s, 20'000}},
       9,
       "a"},
      {"one busy on this side (storing, answering) is not slow",
       {{"a", 1, 0s, 0, false},
        {"b", 2, 0s, 0, false},
        {"c", 3, 0s, 0, false},
        {"d", 4, 0s, 0, true}},
       9,
       "d"},
      {"between slow ones: the slower, then the older",
       {{"a", 1, 0s, 100}, {"b", 2, 1s, 100}, {"c", 3, 0s, 100}, {"d", 4, 0s, 20'000}},
       9,
       "a"},
  };
  // In the last case a and c have 100 bytes over 10 seconds and b has 100 over 9, so b is a little
  // faster; a goes before c because it took its slot first. In the case with newcomer 3, address 1
  // holds two, which is not more than 1 + 1, and slow d is spared because address 3 already has a
  // slot.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before held, so the slots are given back while this object still exists.
    RequestSlots slots(rules());
    std::vector<std::string> cut;
    std::vector<RequestSlots::Slot> held;
    for (const auto& h : c.held) {
      // The callback notes the name, so cut shows both who was ended and that nobody else was.
      auto taken = slots.take(
          h.address, [&cut, name = h.name] { cut.push_back(name); }, t0 + h.since);
      ASSERT_TRUE(taken) << h.name;
      // Set after the slot is taken; while the four fill up there is room for each, so nobody is
      // judged yet.
      taken->slot.count(h.bytes);
      taken->slot.reading(h.reading);
      held.push_back(std::move(taken->slot));
    }
    const auto newcomer = slots.take(c.newcomer, {}, t0 + 10s);
    if (std::string(c.expected).empty()) {
      ASSERT_FALSE(newcomer);
      EXPECT_EQ(newcomer.error(), RequestSlots::Refusal::Full);
      EXPECT_TRUE(cut.empty());
    } else {
      ASSERT_TRUE(newcomer);
      EXPECT_TRUE(newcomer->ended_another);
      EXPECT_EQ(cut, std::vector<std::string>{c.expected});
    }
  }
}

TEST(RequestSlots, EachAddressHoldsItsShareAndACutOneNoLongerCounts) {
  RequestSlots slots(rules());
  std::vector<RequestSlots::Slot> held;
  for (std::uint32_t a : {1u, 1u}) held.push_back(std::move(slots.take(a, {}, t0)->slot));
  // Two of the four slots are still free here, so the refusal comes from the share alone.
  const auto third = slots.take(1, {}, t0);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), RequestSlots::Refusal::AddressFull);
  for (std::uint32_t a : {2u, 3u}) held.push_back(std::move(slots.take(a, {}, t0)->slot));
  // Address 1 yields one of its two to address 4; then it may take one again only when one
  // is given back, though the cut one has not gone yet.
  auto fourth = slots.take(4, {}, t0 + 10s);
  ASSERT_TRUE(fourth);
  // Address 1 now counts one slot, below its share, but all four are in use. Nobody is reading, so
  // none is slow, and no address has more than two.
  EXPECT_FALSE(slots.take(1, {}, t0 + 10s));
  held.pop_back();  // address 3 gives its slot back
  // Three slots count now, so this one is simply free.
  EXPECT_TRUE(slots.take(1, {}, t0 + 10s));
}

// A newcomer that finds every slot kept waits for one, and waiters are served in their order.
TEST(RequestSlots, NewcomersWaitInTurnForASlot) {
  // A kept rate of 0 makes nobody slow and one slot per address makes nobody crowded, so a slot
  // only comes free by being given back.
  RequestSlots slots(rules(10s, 0));
  // A Slot cannot be move-assigned; the optional lets one be dropped in place with reset.
  std::vector<std::optional<RequestSlots::Slot>> held;
  for (std::uint32_t a : {1u, 2u, 3u, 4u})
    held.emplace_back(std::move(slots.take(a, {}, t0)->slot));
  std::vector<int> served;
  std::vector<RequestSlots::Slot> got;
  std::mutex mu;
  const auto wait_for = [&](int who) {
    auto taken = slots.take(static_cast<std::uint32_t>(10 + who), {}, Clock::now());
    // Locked only after take has returned, so a waiting thread does not block served_count.
    const std::lock_guard lock(mu);
    if (!taken) return;
    served.push_back(who);
    // Keeps the slot taken; dropped here, it would pass straight on to the second newcomer.
    got.push_back(std::move(taken->slot));
  };
  const auto served_count = [&] {
    const std::lock_guard lock(mu);
    return served.size();
  };
  std::thread first(wait_for, 1);
  while (slots.waiting() < 1) std::this_thread::yield();
  // Started only once the first is in the queue, which fixes the order of arrival.
  std::thread second(wait_for, 2);
  while (slots.waiting() < 2) std::this_thread::yield();
  held[0].reset();
  while (served_count() < 1) std::this_thread::yield();
  // One slot came back and the first newcomer keeps it, so the second must still be waiting.
  EXPECT_EQ(slots.waiting(), 1u);
  held[1].reset();
  first.join();
  second.join();
  EXPECT_EQ(served, (std::vector<int>{1, 2}));

  // Nothing given back: refused once the wait is over.
  RequestSlots brief(rules(50ms, 0));
  std::vector<RequestSlots::Slot> kept;
  for (std::uint32_t a : {1u, 2u, 3u, 4u}) kept.push_back(std::move(brief.take(a, {}, t0)->slot));
  // Blocks this thread for about 50 milliseconds, as nobody gives a slot back meanwhile.
  const auto refused = brief.take(9, {}, Clock::now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RequestSlots::Refusal::Full);
  // A refused newcomer must leave the queue too, or those after it would never reach the front.
  EXPECT_EQ(brief.waiting(), 0u);
}

}  // namespace
}  // namespace zeph_app::transfer_server
