/*
 * Checks how settings become pipeline options and how the run chooses between streaming and bulk
 * grouping. The option tests compare single fields, including unset and unknown settings. The run
 * test replaces both engine steps with fakes that give prepared answers, then goes through the
 * combinations of success, failure and cancel. Results of the two steps differ in path, skip count
 * and reasons, so each check shows which one was used.
 */
#include "scan_job/pipeline.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "testing/log_capture.h"
#include "testing/scan_app.h"

namespace {

namespace model = zeph_core::model;
namespace pl = zeph_core::pipeline;
namespace sj = zeph_app::scan_job;
using zeph_core::config::Config;

TEST(ScanPipelineOptions, AutoMarkDistanceFromTheThreshold) {
  struct Case {
    float threshold;
    std::uint32_t distance;
  };
  // The rows between 0 and 1 agree with 64 * (1 - threshold) rounded to the nearest whole number:
  // 0.95 gives 3.2 and so 3, 0.85 gives 9.6 and so 10, and 1e-9 gives 64. Zero, negative values,
  // values above 1 and NaN must all give 0.
  const std::vector<Case> cases = {
      {0.95f, 3},
      {0.85f, 10},
      {1.0f, 0},
      {1.5f, 0},
      {0.0f, 0},
      {-1.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e-9f, 64},
  };
  for (const auto& c : cases) {
    Config config;
    config.auto_mark_threshold = c.threshold;
    EXPECT_EQ(sj::pipeline_options(config).auto_mark_distance, c.distance) << c.threshold;
  }
}

TEST(ScanPipelineOptions, CarryTheSettingsAndTheResultsDatabase) {
  const auto before = zeph_core::data_dir::set_data_dir_override("/srv/zeph-data");
  Config config;
  config.max_workers = 3;
  config.similarity_threshold = 0.7f;
  config.keep_count = 2;
  config.keep_ratio = 0.25f;
  config.pick_strategy = "group_medoid";
  const auto o = sj::pipeline_options(config);
  // The options already hold their database path, so the override can be put back before the
  // checks.
  zeph_core::data_dir::set_data_dir_override(before);
  EXPECT_EQ(o.max_workers, std::optional<std::size_t>(3));
  EXPECT_EQ(o.db_path, std::filesystem::path("/srv/zeph-data/cache/zeph.db"));
  EXPECT_EQ(o.similarity_threshold, 0.7f);
  EXPECT_EQ(o.keep_count, 2u);
  EXPECT_EQ(o.keep_ratio, 0.25f);
  EXPECT_FALSE(o.aesthetic_off);
  EXPECT_EQ(o.pick_mode, static_cast<std::uint8_t>(zeph_core::config::PickStrategy::GroupMedoid));

  // An unset worker count must stay unset rather than become a number, and an unknown strategy
  // name must fall back to LargestFile instead of failing.
  config.max_workers.reset();
  config.pick_strategy = "no_such_strategy";
  EXPECT_FALSE(sj::pipeline_options(config).max_workers);
  EXPECT_EQ(sj::pipeline_options(config).pick_mode,
            static_cast<std::uint8_t>(zeph_core::config::PickStrategy::LargestFile));
}

// The single path serves as a mark that tells which step a group came from.
model::SimilarityGroup group_of(std::string path) {
  model::SimilarityGroup g;
  g.photos.emplace_back().path = std::move(path);
  return g;
}

// What the streaming run and the bulk grouping answer, and what the bridge makes of it.
TEST(ScanPipelineRun, FallsBackToBulkGroupingOnlyWhenTheStreamingRunFails) {
  using Stream = std::expected<pl::PipelineOutput, pl::PipelineError>;
  using Bulk = std::expected<pl::BulkOutput, pl::PipelineError>;
  pl::PipelineOutput streamed;
  streamed.groups = {group_of("/s.jpg")};
  streamed.skipped_paths = {"/bad.jpg"};
  streamed.skipped = 1;
  streamed.skipped_reasons = {"no permission to read this file"};
  streamed.report.clusters = 7;
  // Two skipped paths here against one in the streamed answer, so a count taken from the wrong
  // step would be noticed.
  const pl::BulkOutput bulked{
      {group_of("/b.jpg")}, {"/b-bad.jpg", "/b-bad2.jpg"}, 2, {"one reason", "another"}};
  struct Case {
    const char* name;
    Stream stream;
    Bulk bulk;
    bool bulk_runs;
    std::optional<pl::PipelineError> error;  // none: a run
    std::string first_path;                  // of the run's groups
    bool has_report;
  };
  // Bulk grouping is expected in the three cases where the stream gives Failed, and not after a
  // success or a cancel. The last two cases let the bulk step end in an error too, which must then
  // be the error of the whole run.
  const std::vector<Case> cases = {
      {"streamed", streamed, bulked, false, std::nullopt, "/s.jpg", true},
      {"stream cancelled", std::unexpected(pl::Cancelled{}), bulked, false, pl::Cancelled{}, "",
       false},
      {"stream failed", std::unexpected(pl::Failed{"db write: disk full"}), bulked, true,
       std::nullopt, "/b.jpg", false},
      {"bulk cancelled", std::unexpected(pl::Failed{"db write: disk full"}),
       std::unexpected(pl::Cancelled{}), true, pl::Cancelled{}, "", false},
      {"bulk failed", std::unexpected(pl::Failed{"db write: disk full"}),
       std::unexpected(pl::Failed{"cluster: out of memory"}), true,
       pl::Failed{"cluster: out of memory"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeph_testing::ScanApp a;
    zeph_testing::LogCapture logs;
    bool bulk_ran = false, auto_suggest = false;
    // The walk and the warm-up stay real, but run_scan_pipeline calls neither of them.
    sj::EngineHooks hooks = sj::real_engine_hooks();
    hooks.pipeline = [&](auto&, auto&, auto& phases, auto& reporter) {
      // Each fake adds one phase, so the length of the list shows that both steps were given the
      // same one: 1 entry after streaming alone, 2 after a fall-back.
      phases.push_back({"stream", 1, 1});
      reporter.stage("hash");
      return c.stream;
    };
    hooks.bulk = [&](auto&, auto&, bool suggest, auto& phases) {
      bulk_ran = true;
      auto_suggest = suggest;
      phases.push_back({"bulk", 1, 1});
      return c.bulk;
    };
    Config config;
    config.auto_suggest_keep = false;
    std::vector<model::PhotoFile> photos;
    std::vector<model::PhaseTiming> phases;
    auto run = sj::run_scan_pipeline(a.app, config, photos, sj::pipeline_options(config),
                                     "scan-1-0000", phases, hooks);
    EXPECT_EQ(bulk_ran, c.bulk_runs);
    EXPECT_FALSE(auto_suggest);
    EXPECT_EQ(phases.size(), c.bulk_runs ? 2u : 1u);
    // The reporter the streaming run was given publishes on the app's stream.
    EXPECT_EQ(a.kinds(), std::vector<std::string>{"scan_stage:hash"});
    // One line is expected for each fall-back, naming the streaming error. An error of the bulk
    // step is returned and not logged as well, so the last two cases also have just one line.
    EXPECT_EQ(logs.messages(zeph_core::log::Level::Error),
              c.bulk_runs ? std::vector<std::string>{"streaming pipeline failed, falling back to "
                                                     "bulk grouping: db write: disk full"}
                          : std::vector<std::string>{});
    if (c.error) {
      ASSERT_FALSE(run);
      // In the "bulk failed" case this must be the "out of memory" text; the streaming run's "disk
      // full" appears only in the log.
      EXPECT_EQ(run.error(), *c.error);
      // A failed run holds no value, so the checks below do not apply to it.
      continue;
    }
    ASSERT_TRUE(run) << pl::error_text(run.error());
    // The next line reads the first group. A failed ASSERT leaves the whole test, so the remaining
    // cases would not run.
    ASSERT_EQ(run->groups.size(), 1u);
    EXPECT_EQ(run->groups[0].photos[0].path, c.first_path);
    EXPECT_EQ(run->report.has_value(), c.has_report);
    EXPECT_EQ(run->skipped, c.bulk_runs ? 2u : 1u);
    // The skip count and the list of paths are separate fields, so they are checked against each
    // other.
    EXPECT_EQ(run->skipped_paths.size(), run->skipped);
    // Each skipped path keeps its reason.
    const std::vector<std::string> reasons =
        c.bulk_runs ? std::vector<std::string>{"one reason", "another"}
                    : std::vector<std::string>{"no permission to read this file"};
    EXPECT_EQ(run->skipped_reasons, reasons);
  }
}

}  // namespace
