/*
 * Checks what each OpProgressReporter call does to the operation and to the page. The fixture
 * begins one operation in a test app and binds a reporter to it. Tests then compare two records:
 * the operation's entry from a registry snapshot, and the JSON texts of the published events in
 * order.
 */
#include "scan_job/reporter.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "testing/scan_app.h"

namespace {

namespace model = zeph_core::model;
namespace ops = zeph_app::ops;
using zeph_app::scan_job::OpProgressReporter;

struct Reporting : ::testing::Test {
  zeph_testing::ScanApp a;
  std::string id = "scan-1-0000";
  // Member order matters: the guard needs the app's registry and the id, and the reporter keeps a
  // reference to that same id.
  ops::OpGuard guard = ops::op_begin(*a.ops, id, "scan", "walk");
  OpProgressReporter reporter{a.app, id};

  model::OpEntry entry() const {
    for (const auto& e : ops::ops_snapshot(*a.ops))
      if (e.job_id == id) return e;
    // A non-fatal failure is used because gtest's fatal assertions cannot stand in a function that
    // returns a value.
    ADD_FAILURE() << "no entry";
    return {};
  }
  static std::string stage_event(const model::ScanProgress& p) {
    return zeph_core::json::to_json(model::CoreEvent(p));
  }
};

TEST_F(Reporting, StageResetsTheCountsEachTimeAndPublishesZeroes) {
  // Non-zero counts go in first, so the zeroes checked after stage() cannot be the entry's initial
  // values.
  reporter.progress({"hash", 5, 9, 700, 1, 3});
  reporter.stage("hash");
  EXPECT_EQ(entry().stage, "hash");
  EXPECT_EQ(entry().done, 0u);
  reporter.progress({"hash", 2, 9, 100, 0, std::nullopt});
  reporter.stage("hash");
  const auto e = entry();
  EXPECT_EQ((std::vector<std::uint64_t>{e.done, e.total, e.reclaimable_bytes}),
            (std::vector<std::uint64_t>{0, 0, 0}));
  const auto texts = a.event_texts();
  // Four reports make four events, so the two stage starts sit at indexes 1 and 3.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], stage_event({"hash", 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(texts[3], texts[1]);
}

// The page gets all six fields; the operation keeps the four it has.
TEST_F(Reporting, ProgressCopiesEveryFieldToThePageAndFourToTheOperation) {
  const std::vector<model::ScanProgress> ticks = {
      {"cluster", 3, 10, 4096, 2, std::nullopt},
      {"score", 4, 10, 8192, 0, 0},
      {"meta?", 1, 1, 0, 7, 86400},  // stage texts pass unchecked
  };
  for (const auto& p : ticks) {
    reporter.progress(p);
    const auto e = entry();
    EXPECT_EQ(e.stage, p.stage);
    EXPECT_EQ(e.done, p.done);
    EXPECT_EQ(e.total, p.total);
    EXPECT_EQ(e.reclaimable_bytes, p.reclaimable_bytes);
    EXPECT_EQ(a.event_texts().back(), stage_event(p));
  }
  EXPECT_NE(a.event_texts()[0].find("\"eta_sec\":null"), std::string::npos);
  // The closing brace in the pattern makes the value exactly 0; an estimate of zero seconds must
  // stay distinct from null.
  EXPECT_NE(a.event_texts()[1].find("\"eta_sec\":0}"), std::string::npos);
}

TEST_F(Reporting, LateProgressAfterTheSettleStillReachesThePage) {
  reporter.progress({"score", 5, 10, 0, 0, std::nullopt});
  ops::op_settle(*a.ops, id, "done", "3 files · 1 groups");
  // Taken after the settle, so equality below shows that neither late report changed the entry.
  const auto settled = entry();
  reporter.progress({"score", 9, 10, 50, 0, std::nullopt});
  reporter.stage("done");
  EXPECT_EQ(entry(), settled);
  EXPECT_EQ(a.kinds(),
            (std::vector<std::string>{"scan_stage:score", "scan_stage:score", "scan_stage:done"}));
}

TEST_F(Reporting, PartialAndPreviewGroupsPublishTheSameScanGroupsEvent) {
  model::SimilarityGroup g;
  g.photos.emplace_back().path = "/p/a.jpg";
  g.photos[0].size = 10;
  g.reclaimable_bytes = 10;
  const auto before = entry();
  reporter.partial_groups({});
  reporter.partial_groups({g});
  reporter.preview_groups({g});
  const auto texts = a.event_texts();
  ASSERT_EQ(texts.size(), 3u);
  // An empty list is still published, as an empty payload.
  EXPECT_EQ(texts[0], R"({"kind":"scan_groups","payload":[]})");
  EXPECT_EQ(texts[1], zeph_core::json::to_json(model::CoreEvent(model::ScanGroups{{g}})));
  EXPECT_EQ(texts[2], texts[1]);
  EXPECT_EQ(entry(), before);
}

TEST_F(Reporting, StateBytesReplacesTheCounterWithoutAnEvent) {
  reporter.state_bytes(10);
  reporter.state_bytes(3);
  // 10 followed by 3 leaves 3, not 13: the value is stored, not added.
  EXPECT_EQ(a.ops->state_bytes().load(), 3u);
  EXPECT_TRUE(a.sink->events().empty());
}

}  // namespace
