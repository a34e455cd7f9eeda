#include "transfer_server/connection_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionTable::Clock;

const Clock::time_point t0 = Clock::now();

// A table of four places, two per address, whose cuts are recorded by name.
struct Fixture {
  explicit Fixture(unsigned places = 4, unsigned per_address = 2,
                   Clock::duration fair = Clock::duration::zero())
      : table(places, per_address, fair) {}
  ConnectionTable table;
  std::vector<std::string> cut;

  std::shared_ptr<ConnectionTable::Entry> admit(std::uint32_t address, std::string name,
                                                Clock::duration at) {
    auto got = table.admit(
        address, [this, name] { cut.push_back(name); }, t0 + at);
    return got ? got->entry : nullptr;
  }
};

TEST(ConnectionTable, EachAddressHoldsItsShare) {
  Fixture f;
  ASSERT_TRUE(f.admit(1, "a1", 0s));
  ASSERT_TRUE(f.admit(1, "a2", 0s));
  const auto third = f.table.admit(1, {}, t0);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), ConnectionTable::Refusal::AddressFull);
  EXPECT_TRUE(f.admit(2, "b1", 0s));
  EXPECT_EQ(f.table.open(), 3u);
  EXPECT_TRUE(f.cut.empty());
}

TEST(ConnectionTable, AFullTableCutsTheHeadStalledLongest) {
  struct Case {
    const char* what;
    // Progress (seconds after t0) of a, b, c, d, each admitted at second 0..3; -1: none.
    int progress[4];
    bool past_head[4];
    const char* expected;  // the one cut, or "" when the newcomer is refused
  };
  const Case cases[] = {
      {"none sent anything: the oldest", {-1, -1, -1, -1}, {}, "a"},
      {"a sent a byte late: b", {9, -1, -1, -1}, {}, "b"},
      {"all sent: the earliest last byte", {9, 7, 8, 10}, {}, "b"},
      {"past their heads are never cut", {-1, -1, 9, 10}, {true, true, false, false}, "c"},
      {"every place past its head: refused", {}, {true, true, true, true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const char* names[] = {"a", "b", "c", "d"};
    std::vector<std::shared_ptr<ConnectionTable::Entry>> entries;
    for (int i = 0; i < 4; ++i) {
      entries.push_back(
          f.admit(static_cast<std::uint32_t>(10 + i), names[i], std::chrono::seconds(i)));
      ASSERT_TRUE(entries.back());
    }
    for (int i = 0; i < 4; ++i) {
      if (c.progress[i] >= 0)
        f.table.progress(*entries[i], 1, t0 + std::chrono::seconds(c.progress[i]));
      if (c.past_head[i]) f.table.head_done(*entries[i]);
    }
    const auto newcomer = f.table.admit(99, {}, t0 + 20s);
    if (std::string(c.expected).empty()) {
      ASSERT_FALSE(newcomer);
      EXPECT_EQ(newcomer.error(), ConnectionTable::Refusal::Full);
      EXPECT_TRUE(f.cut.empty());
      continue;
    }
    ASSERT_TRUE(newcomer);
    EXPECT_TRUE(newcomer->evicted_another);
    EXPECT_EQ(f.cut, std::vector<std::string>{c.expected});
    // The cut one no longer counts, though it has not left yet; it is not cut twice.
    EXPECT_EQ(f.table.open(), 4u);
  }
}

TEST(ConnectionTable, TiesGoToTheOneThatSentLessThenTheOlder) {
  Fixture f;
  auto a = f.admit(1, "a", 0s);
  auto b = f.admit(2, "b", 0s);
  auto c = f.admit(3, "c", 0s);
  auto d = f.admit(4, "d", 0s);
  f.table.progress(*a, 5, t0 + 1s);
  f.table.progress(*b, 2, t0 + 1s);
  f.table.progress(*c, 2, t0 + 1s);
  f.table.progress(*d, 1, t0 + 2s);
  ASSERT_TRUE(f.table.admit(5, {}, t0 + 3s));
  EXPECT_EQ(f.cut, std::vector<std::string>{"b"});
}

TEST(ConnectionTable, ClosingOnesAreNeverCutAndLeavingFreesThePlace) {
  Fixture f;
  auto a = f.admit(1, "a", 0s);
  auto b = f.admit(2, "b", 1s);
  auto c = f.admit(3, "c", 2s);
  auto d = f.admit(4, "d", 3s);
  for (auto* e : {a.get(), b.get(), c.get(), d.get()}) f.table.closing(*e);
  EXPECT_FALSE(f.table.admit(5, {}, t0 + 4s));
  f.table.leave(*b);
  EXPECT_EQ(f.table.open(), 3u);
  EXPECT_TRUE(f.admit(5, "e", 5s));
  EXPECT_TRUE(f.cut.empty());
}

// A flood whose connections each send a byte now and then must not push out a phone whose head
// has not come yet: every connection first gets its fair time.
TEST(ConnectionTable, ANewConnectionGetsItsFairTimeBeforeItCanBeCut) {
  Fixture f(4, 4, 1s);
  auto f1 = f.admit(1, "f1", 0s);
  auto f2 = f.admit(2, "f2", 0s);
  auto f3 = f.admit(3, "f3", 0s);
  for (auto* e : {f1.get(), f2.get(), f3.get()}) f.table.progress(*e, 1, t0 + 9950ms);
  f.table.progress(*f2, 1, t0 + 9990ms);
  ASSERT_TRUE(f.admit(4, "phone", 9800ms));  // silent so far: its last byte is the oldest
  ASSERT_TRUE(f.admit(5, "n5", 10s));
  EXPECT_EQ(f.cut, std::vector<std::string>{"f1"});
  ASSERT_TRUE(f.admit(6, "n6", 10100ms));
  ASSERT_TRUE(f.admit(7, "n7", 10200ms));
  EXPECT_EQ(f.cut, (std::vector<std::string>{"f1", "f3", "f2"}));
  // Only fresh ones are left, the phone among them: a newcomer is refused, nothing is cut.
  const auto full = f.table.admit(8, {}, t0 + 10300ms);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), ConnectionTable::Refusal::Full);
  EXPECT_EQ(f.cut.size(), 3u);
}

// Which connection a newcomer may push out depends on what its own address holds: one that
// holds a place yields to nobody of its own size, so a host's reconnects only push each other.
TEST(ConnectionTable, AnAddressGivesWayOnlyToOneHoldingLessThanItsShare) {
  struct Case {
    const char* what;
    std::uint32_t newcomer;
    const char* expected;  // cut, or "" when refused
  };
  // Address 1 holds three places, address 2 one (stalled longest), address 3 two.
  const Case cases[] = {
      {"an address with none: the most crowded address first", 4, "a1"},
      {"an address with one: only from one with more than two", 2, "a1"},
      {"an address with two: none holds more than three", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(6, 4);
    ASSERT_TRUE(f.admit(2, "b1", 0s));
    ASSERT_TRUE(f.admit(1, "a1", 1s));
    ASSERT_TRUE(f.admit(1, "a2", 2s));
    ASSERT_TRUE(f.admit(1, "a3", 3s));
    ASSERT_TRUE(f.admit(3, "c1", 4s));
    ASSERT_TRUE(f.admit(3, "c2", 5s));
    const auto got = f.table.admit(c.newcomer, {}, t0 + 20s);
    if (std::string(c.expected).empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), ConnectionTable::Refusal::Full);
      EXPECT_TRUE(f.cut.empty());
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(f.cut, std::vector<std::string>{c.expected});
    }
  }
}

}  // namespace
}  // namespace zeph_app::transfer_server
