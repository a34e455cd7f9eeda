/*
 * Tests the operation registry on a clock moved by hand: ids, pruning, the rules for changing an
 * entry, guards, snapshot order and the scan flag. Most tests build a Fixture, begin operations
 * under fixed ids, move `now` and compare entries read back through ops_snapshot. Guards are held
 * in variables throughout, because dropping one is itself a change to the registry. The id counter
 * is shared by the whole process, which ties the first test to being the first user of it.
 */
#include "ops/registry.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {

using zeph_app::ops::OpEntry;
using zeph_app::ops::OpGuard;
using zeph_app::ops::OpRegistry;
using namespace zeph_app::ops;

// A registry on a clock the test moves.
struct Fixture {
  std::uint64_t now = 1'000'000;
  // The clock captures `this`, so a Fixture must stay where it was built; a copy's registry would
  // go on reading the first one's `now`.
  OpRegistry ops{[this] { return now; }};

  // Keeps snapshot order, so it serves for checking order as well as presence.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : ops_snapshot(ops)) out.push_back(e.job_id);
    return out;
  }
  std::optional<OpEntry> entry(const std::string& id) const {
    for (auto& e : ops_snapshot(ops))
      if (e.job_id == id) return e;
    return std::nullopt;
  }
};

TEST(OpIds, FirstOfARunEndsInFourZerosAndTheSequenceRisesByOne) {
  const auto clock = [] { return std::uint64_t{1734567890123}; };
  // Exact numbers hold only if nothing in the process has called new_op_id before; the other tests
  // here use literal ids and leave the counter alone.
  EXPECT_EQ(new_op_id("scan", clock), "scan-1734567890123-0000");
  EXPECT_EQ(new_op_id("delete", clock), "delete-1734567890123-0001");
  // Uses up numbers 2 to 65,535, so the next is 0x10000, the first that needs a fifth digit.
  for (int i = 2; i < 0x10000; ++i) (void)new_op_id("scan", clock);
  EXPECT_EQ(new_op_id("scan", clock), "scan-1734567890123-10000");
}

TEST(OpIds, SequenceFieldIsLowerCaseHexPaddedToFourDigits) {
  // Calls the formatter with chosen numbers and so does not advance the shared counter.
  EXPECT_EQ(zeph_core::model::format_job_id("scan", 0, 0), "scan-0-0000");
  EXPECT_EQ(zeph_core::model::format_job_id("scan", 7, 0xabc), "scan-7-0abc");
  EXPECT_EQ(zeph_core::model::format_job_id("delete", 7, 0x10000), "delete-7-10000");
}

TEST(OpRegistry, BeginRecordsARunningEntryStampedNow) {
  Fixture f;
  auto guard = op_begin(f.ops, "scan-1", "scan", "walk");
  EXPECT_EQ(guard.job_id(), "scan-1");
  EXPECT_EQ(f.entry("scan-1"),
            (OpEntry{"scan-1", "scan", "running", "walk", 1'000'000, 0, 0, 0, ""}));
}

TEST(OpRegistry, ThirtyThirdBeginEvictsTheOldestEvenWhileRunning) {
  Fixture f;
  // Holding the guards keeps all the operations running. As the vector grows it moves them, which
  // must not fail any operation.
  std::vector<OpGuard> guards;
  for (int i = 1; i <= 32; ++i) {
    f.now = 1000 + static_cast<std::uint64_t>(i);
    guards.push_back(op_begin(f.ops, fmt::format("op-{}", i), "scan", "walk"));
  }
  ASSERT_EQ(f.ids().size(), 32u);
  f.now = 5000;
  // Makes 33 entries. op-1, stamped 1001, is the oldest and goes; its guard later finds no entry
  // and changes nothing.
  guards.push_back(op_begin(f.ops, "op-33", "delete", "moving"));
  const auto ids = f.ids();
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_FALSE(f.entry("op-1"));
  EXPECT_TRUE(f.entry("op-2"));
  EXPECT_TRUE(f.entry("op-33"));
}

TEST(OpRegistry, OnlyDoneEntriesExpireAndOnlyWhenOlderThanTenMinutes) {
  struct Case {
    const char* status;
    std::uint64_t age_ms;  // since its settle, at the next begin
    bool stays;
  };
  // "old" is stamped 1,000,000. After 600,000 ms the cutoff is also 1,000,000, and an entry must
  // be below it to go, so it stays; one millisecond more removes it.
  const Case cases[] = {
      {"done", 600'000, true},        {"done", 600'001, false},     {"failed", 600'001, true},
      {"cancelled", 9'999'999, true}, {"running", 9'999'999, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} aged {} ms", c.status, c.age_ms));
    Fixture f;
    auto guard = op_begin(f.ops, "old", "scan", "walk");
    // The running case is left unsettled, and its live guard keeps it that way.
    if (std::string_view(c.status) != "running") op_settle(f.ops, "old", c.status, "");
    f.now += c.age_ms;
    // This begin does the pruning; moving the clock alone removes nothing.
    auto next = op_begin(f.ops, "next", "scan", "walk");
    EXPECT_EQ(f.entry("old").has_value(), c.stays);
  }
}

TEST(OpRegistry, DoneEntriesStayUntilTheNextBegin) {
  Fixture f;
  { auto guard = op_begin(f.ops, "a", "scan", "walk"); }
  // The guard has already marked "a" failed when its block ended; this settle turns it into
  // "done", the one status that expires.
  op_settle(f.ops, "a", "done", "");
  // A hundred times the expiry age, and reading the ids still prunes nothing.
  f.now += 100 * 600'000;
  EXPECT_EQ(f.ids(), std::vector<std::string>{"a"});
}

TEST(OpRegistry, UpdateChangesARunningEntryOnly) {
  Fixture f;
  auto guard = op_begin(f.ops, "a", "scan", "walk");
  f.now = 1'000'010;
  op_update(f.ops, "a", "hash", 3, 10, 4096);
  EXPECT_EQ(f.entry("a"), (OpEntry{"a", "scan", "running", "hash", 1'000'010, 3, 10, 4096, ""}));

  f.now = 1'000'020;
  op_settle(f.ops, "a", "done", "10 files");
  const auto settled = f.entry("a");
  // The clock moves on before the ignored calls, so a stamp rewritten by either would show in the
  // comparison.
  f.now = 1'000'030;
  op_update(f.ops, "a", "score", 9, 10, 1);
  op_fail_if_running(f.ops, "a");
  EXPECT_EQ(f.entry("a"), settled);
  // Settling replaces status, stage, detail and time but keeps the last progress figures.
  EXPECT_EQ(settled, (OpEntry{"a", "scan", "done", "done", 1'000'020, 3, 10, 4096, "10 files"}));
}

TEST(OpRegistry, SettlingAgainKeepsTheSecondCall) {
  Fixture f;
  auto guard = op_begin(f.ops, "a", "delete", "moving");
  op_settle(f.ops, "a", "failed", "disk full");
  op_settle(f.ops, "a", "done", "2 files → trash");
  EXPECT_EQ(f.entry("a")->status, "done");
  EXPECT_EQ(f.entry("a")->stage, "done");
  EXPECT_EQ(f.entry("a")->detail, "2 files → trash");
}

TEST(OpRegistry, UnknownIdsChangeNothingAndOnlySettleLeavesADebugLine) {
  Fixture f;
  auto guard = op_begin(f.ops, "a", "scan", "walk");
  const auto before = ops_snapshot(f.ops);
  // Capture starts after the begin, so the one line counted below can come only from the three
  // calls on the unknown id.
  zeph_testing::LogCapture logs;
  op_update(f.ops, "ghost", "hash", 1, 2, 3);
  op_fail_if_running(f.ops, "ghost");
  op_settle(f.ops, "ghost", "done", "x");
  EXPECT_EQ(ops_snapshot(f.ops), before);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, zeph_core::log::Level::Debug);
  EXPECT_EQ(lines[0].target, "zeph_app::ops");
  EXPECT_EQ(lines[0].message, "op ghost settled as done without a begin record");
}

TEST(OpGuard, DroppedWhileRunningMarksFailedAndLeavesSettledEntriesAlone) {
  Fixture f;
  {
    auto running = op_begin(f.ops, "r", "scan", "hash");
    auto settled = op_begin(f.ops, "s", "scan", "walk");
    op_settle(f.ops, "s", "cancelled", "");
    // Both guards go at the end of this block, so the time set here becomes the stamp of "r",
    // while "s" keeps its earlier one.
    f.now = 2'000'000;
  }
  EXPECT_EQ(f.entry("r"), (OpEntry{"r", "scan", "failed", "failed", 2'000'000, 0, 0, 0,
                                   "aborted before completion"}));
  EXPECT_EQ(f.entry("s")->status, "cancelled");
  EXPECT_EQ(f.entry("s")->ts_ms, 1'000'000u);
}

TEST(OpGuard, MovedGuardActsOnce) {
  Fixture f;
  std::optional<OpGuard> outer;
  {
    auto guard = op_begin(f.ops, "a", "scan", "walk");
    // The inner guard is destroyed empty at the end of the block; the operation must stay running
    // until `outer` lets go.
    outer.emplace(std::move(guard));
  }
  EXPECT_EQ(f.entry("a")->status, "running");
  outer.reset();
  EXPECT_EQ(f.entry("a")->status, "failed");
}

TEST(OpRegistry, SnapshotPutsRunningFirstThenNewestChange) {
  Fixture f;
  // Times run 5, 9, 7, 3, so neither the order of the begins nor the order of ids would give the
  // expected list.
  f.now = 5;
  auto running_old = op_begin(f.ops, "running-5", "scan", "walk");
  f.now = 9;
  auto done = op_begin(f.ops, "done-9", "delete", "moving");
  op_settle(f.ops, "done-9", "done", "");
  f.now = 7;
  auto running_new = op_begin(f.ops, "running-7", "delete", "moving");
  f.now = 3;
  auto failed = op_begin(f.ops, "failed-3", "scan", "walk");
  op_settle(f.ops, "failed-3", "failed", "boom");
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"running-7", "running-5", "done-9", "failed-3"}));
}

TEST(OpRegistry, CopiesShareEntriesAndFlags) {
  Fixture f;
  // Writes go through the copy and reads through the first handle, which shows that both reach the
  // same shared parts.
  OpRegistry copy = f.ops;
  auto guard = op_begin(copy, "a", "scan", "walk");
  copy.scan_running().store(true);
  copy.state_bytes().store(42);
  EXPECT_TRUE(f.entry("a"));
  EXPECT_TRUE(f.ops.scan_running().load());
  EXPECT_EQ(f.ops.state_bytes().load(), 42u);
}

TEST(ScanFlagHold, FreesTheFlagOnceAndNeverTheNextTakers) {
  OpRegistry ops;
  auto first = take_scan_flag(ops);
  ASSERT_TRUE(first);
  EXPECT_FALSE(take_scan_flag(ops)) << "one holder at a time";
  first->release();
  EXPECT_FALSE(ops.scan_running().load());
  auto second = take_scan_flag(ops);
  ASSERT_TRUE(second);
  // The first hold has already given up its claim, so neither this call nor its destruction may
  // store false over the second hold's flag.
  first->release();
  first.reset();
  EXPECT_TRUE(ops.scan_running().load()) << "the first holder's second release frees nothing";
  second.reset();
  EXPECT_FALSE(ops.scan_running().load()) << "a hold that goes frees its flag";
  // A cache clear takes the flag with the same swap, outside any hold.
  ops.scan_running().store(true);
  EXPECT_FALSE(take_scan_flag(ops));
  // A refused take must leave the flag set for whoever holds it.
  EXPECT_TRUE(ops.scan_running().load());
}

}  // namespace
