#include "compare/union.h"

#include <gtest/gtest.h>

#include "compare/group.h"
#include "testing/log_capture.h"

namespace zeph_core::compare {
namespace {

using model::PhotoFile;

struct Member {
  std::uint64_t size;
  std::optional<std::string> time;
  std::uint64_t dhash;
};

// All members joined under node 0; returns the groups as lists of photo indices (by path).
std::vector<std::vector<int>> run(const std::vector<Member>& members,
                                  std::uint8_t mode = kPickByIndex, std::uint32_t auto_mark = 0,
                                  std::vector<model::PhaseTiming>* profiling = nullptr,
                                  std::vector<bool>* marks = nullptr, PhashMap phashes = {}) {
  std::vector<PhotoFile> photos;
  std::vector<HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  for (std::size_t i = 0; i < members.size(); ++i) {
    PhotoFile p;
    p.path = std::to_string(i);
    p.size = members[i].size;
    p.captured_at = members[i].time;
    photos.push_back(p);
    hashes.push_back({i, members[i].dhash});
    parents.push_back(0);
  }
  UnionInput in{photos, hashes, &phashes, &parents, mode, auto_mark, profiling};
  std::vector<std::vector<int>> out;
  for (const auto& g : groups_from_union(in)) {
    out.emplace_back();
    for (const auto& p : g.photos) out.back().push_back(std::stoi(p.path));
    if (marks) marks->push_back(g.auto_marked);
  }
  return out;
}

std::string at(int hour, int minute = 0) {
  return fmt::format("2024:01:01 {:02}:{:02}:00", hour, minute);
}
constexpr std::uint64_t kFar = 0xFFFF'FFFF'0000'0000ull;  // 32 bits from 0

TEST(GroupsFromUnion, TwoPhotoTimeRule) {
  EXPECT_EQ(run({{10, at(0), 0}, {10, at(2), 0}}).size(), 1u);  // 7200 s
  EXPECT_EQ(run({{10, "2024:01:01 00:00:00", 0}, {10, "2024:01:01 02:00:01", 0}}).size(), 0u);
  EXPECT_EQ(run({{10, at(0), 0}, {10, at(0), kFar}}).size(), 1u);  // no distance test
}

// A pair that is not timed on both sides has no session to vouch for it: its photos form a
// group only as near copies, whatever their capture times.
TEST(GroupsFromUnion, UntimedPairsFormAGroupOnlyAsNearCopies) {
  const std::vector<std::pair<std::vector<Member>, std::size_t>> cases = {
      {{{10, at(0), 0}, {10, std::nullopt, kFar}}, 0},
      {{{10, std::nullopt, 0}, {10, std::nullopt, 0x7F}}, 0},  // 7 bits
      {{{10, std::nullopt, 0}, {10, std::nullopt, 0x3F}}, 1},  // 6 bits
      {{{10, "2024:01:01 00:00:00", 0}, {10, std::nullopt, 0x3}}, 1},
  };
  for (const auto& [members, groups] : cases) EXPECT_EQ(run(members).size(), groups);
}

TEST(GroupsFromUnion, ChainingGuardAndTimeSplit) {
  // All within 18: one group although days apart.
  EXPECT_EQ(run({{1, "2024:01:01 00:00:00", 0},
                 {1, "2024:01:05 00:00:00", 0x3FFFF},
                 {1, std::nullopt, 0x7}}),
            (std::vector<std::vector<int>>{{0, 1, 2}}));
  // Chained, all timed, one run: stays whole in bucket order.
  EXPECT_EQ(run({{1, at(1), 0}, {1, at(0), kFar}, {1, at(1, 30), 0}}, 99),
            (std::vector<std::vector<int>>{{0, 1, 2}}));
  // 5 members, 2 timed: strict re-grouping as a whole (dHash equal pairs join).
  EXPECT_EQ(run({{1, at(0), 0},
                 {1, at(5), 0},
                 {1, std::nullopt, kFar},
                 {1, std::nullopt, kFar},
                 {1, std::nullopt, 0}}),
            (std::vector<std::vector<int>>{{0, 1, 4}, {2, 3}}));
  // 4 members, 2 timed within a run: the run in time order, untimed ones strictly.
  EXPECT_EQ(
      run({{1, at(1), 0}, {1, at(0), kFar}, {1, std::nullopt, kFar}, {1, std::nullopt, 0}}, 99),
      (std::vector<std::vector<int>>{{1, 0}}));
  // No two timed within two hours: a run of one member is dropped; the rest strictly.
  EXPECT_EQ(run({{5, at(0), 0}, {9, at(5), kFar}, {1, at(10), 0}, {1, std::nullopt, 0}}, 99),
            (std::vector<std::vector<int>>{{0, 2, 3}}));
}

TEST(GroupsFromUnion, StrictRegroupingLimits) {
  const std::vector<std::vector<std::uint64_t>> expected_join = {{0, 1}};
  DhashLookup d = {0, 0x3F};     // distance 6
  PhashMap ph = {0, 0xFFFFFFF};  // distance 28
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 1}, d, ph), expected_join);
  d[1] = 0x7F;  // 7
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 1}, d, ph).size(), 2u);
  d[1] = 0x3F;
  ph[1] = 0x1FFFFFFF;  // 29
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 1}, d, ph).size(), 2u);
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 1}, d, PhashMap{}), expected_join);
}

// A photo joins a strict sub-group only near the sub-group's first member, never through a
// chain of look-alikes: each step of 5 bits keeps within 6, two steps do not.
TEST(GroupsFromUnion, StrictRegroupingJoinsNearTheFirstMemberOnly) {
  const DhashLookup d = {0, 0x1F, 0x3FF, 0x7FFF, 0x3};
  const PhashMap none;
  struct Case {
    std::vector<std::uint64_t> members;
    std::vector<std::vector<std::uint64_t>> want;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {{0, 1}, {2, 3}}},  // 2 is 5 from 1 but 10 from 0
      {{1, 2, 3}, {{1, 2}, {3}}},
      {{0, 2, 4, 1}, {{0, 4, 1}, {2}}},  // joins the first sub-group whose first member is near
      {{2, 0, 4}, {{2}, {0, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(recluster_strict(c.members, d, none), c.want);
  // Colours count too: the mean and every quadrant within 56 of the first member's.
  ColourMap colours(3);
  for (auto& c : colours) c = cache::AvgColors{};
  colours[1]->v.fill(18);  // 54 over each part
  colours[2]->v.fill(19);  // 57
  EXPECT_EQ(
      recluster_strict(std::vector<std::uint64_t>{0, 1, 2}, DhashLookup{0, 0, 0}, none, colours),
      (std::vector<std::vector<std::uint64_t>>{{0, 1}, {2}}));
  colours[2]->v.fill(0);
  colours[2]->v[14] = 57;  // one quadrant
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 2}, DhashLookup{0, 0, 0}, none, colours)
                .size(),
            2u);
  // pHash counts against the first member alone as well: 1 and 2 are 56 apart, each 28 from 0.
  const PhashMap ph = {0, 0xFFFFFFFull, 0xFFFFFFFull << 28};
  EXPECT_EQ(recluster_strict(std::vector<std::uint64_t>{0, 1, 2}, DhashLookup{0, 0x1, 0x3}, ph),
            (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}}));
}

// Untimed look-alikes all within 18 of each other are no longer kept whole: each must be a
// near copy of its group's first member. Mostly timed ones still are.
TEST(GroupsFromUnion, ChainingGuardKeepsOnlyTimedGroupsWhole) {
  const std::uint64_t a = 0, b = 0x1F, c = 0x3FF;  // a-b 5, b-c 5, a-c 10
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::vector<std::vector<int>> want;
  };
  const Case cases[] = {
      {"untimed", {{3, std::nullopt, a}, {2, std::nullopt, b}, {1, std::nullopt, c}}, {{0, 1}}},
      {"one timed", {{3, at(0), a}, {2, std::nullopt, b}, {1, std::nullopt, c}}, {{0, 1}}},
      {"mostly timed", {{3, at(0), a}, {2, at(9), b}, {1, std::nullopt, c}}, {{0, 1, 2}}},
      {"untimed, all near the first",
       {{3, std::nullopt, a}, {2, std::nullopt, b}, {1, std::nullopt, 0x3}},
       {{0, 1, 2}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(run(k.members), k.want);
  }
}

TEST(GroupsFromUnion, RunTieBreaks) {
  const std::vector<std::uint64_t> m = {0, 1, 2, 3};
  std::vector<PhotoFile> photos(4);
  const char* times[] = {"2024:01:01 00:00:00", "2024:01:01 00:10:00", "2024:01:01 05:00:00",
                         "2024:01:01 05:10:00"};
  for (int i = 0; i < 4; ++i) photos[i].captured_at = times[i], photos[i].size = 10;
  EXPECT_EQ(dominant_time_run(m, photos), (std::vector<std::uint64_t>{0, 1}));  // earlier
  photos[3].size = 11;
  EXPECT_EQ(dominant_time_run(m, photos), (std::vector<std::uint64_t>{2, 3}));  // larger file
}

TEST(GroupsFromUnion, PickModesAutoMarkProfilingAndOrder) {
  std::vector<model::PhaseTiming> prof;
  std::vector<bool> marks;
  EXPECT_EQ(run({{5, std::nullopt, 0}, {9, std::nullopt, 0x7}, {9, std::nullopt, 0}}, kPickBySize,
                3, &prof, &marks),
            (std::vector<std::vector<int>>{{1, 2, 0}}));
  EXPECT_EQ(marks, std::vector<bool>{true});
  ASSERT_EQ(prof.size(), 2u);
  EXPECT_EQ(prof[0].name, "group.output");
  EXPECT_EQ(prof[1].name, "group.auto_mark");
  marks.clear();
  run({{5, std::nullopt, 0}, {9, std::nullopt, 0xF}}, kPickByIndex, 3, nullptr, &marks);
  EXPECT_EQ(marks, std::vector<bool>{false});
  prof.clear();
  run({{5, std::nullopt, 0}, {9, std::nullopt, 0}}, 4, 0, &prof);
  ASSERT_EQ(prof.size(), 1u);
  EXPECT_EQ(prof[0].name, "group.strategy");
}

TEST(GroupsFromUnion, EmptyAndOrphansAndFinalOrder) {
  zeph_testing::LogCapture logs;
  std::vector<PhotoFile> photos(3);
  for (int i = 0; i < 3; ++i) photos[i].size = 10 * (i + 1), photos[i].path = std::to_string(i);
  std::vector<HashEntry> hashes = {{0, 0}, {1, 0}, {7, 0}, {2, 0}};
  std::vector<std::uint64_t> parents = {0, 0, 0, 3};
  std::vector<std::string> ticks;
  ProgressFn fn = [&](std::string_view s, std::uint64_t d, std::uint64_t t, std::uint64_t e) {
    ticks.push_back(fmt::format("{} {} {} {}", s, d, t, e));
  };
  UnionInput in{photos, hashes, nullptr, &parents, kPickByIndex, 0, nullptr, &fn, 4};
  auto groups = groups_from_union(in);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(ticks, std::vector<std::string>{"cluster 4 4 20"});
  EXPECT_TRUE(logs.contains(
      "groups_from_union: filtered 1 orphan photo indices (photos len 3, hashed len 4) — "
      "union/cluster misalignment"));
  EXPECT_TRUE(logs.contains("grouping done: 1 groups"));
  UnionInput empty{photos, {}, nullptr, &parents, kPickByIndex, 0, nullptr, &fn, 0};
  EXPECT_TRUE(groups_from_union(empty).empty());
  EXPECT_EQ(ticks.back(), "cluster 0 0 0");
}

}  // namespace
}  // namespace zeph_core::compare
