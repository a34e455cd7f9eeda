// Whole scan jobs over a small generated folder through the real engine (walk, pipeline,
// caches, databases), with one engine step swapped where a test needs a failure.
#include "scan_job/scan_job.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/session.h"
#include "config/settings_file.h"
#include "data_dir/data_dir.h"
#include "geo/index.h"
#include "geo_state/geo_state.h"
#include "json/codec.h"
#include "json/value.h"
#include "log/panic.h"
#include "scan_job/completion.h"
#include "search/cancel.h"
#include "search/skip_reason.h"
#include "sessions/store.h"
#include "testing/log_capture.h"
#include "testing/photo_folder.h"
#include "testing/scan_app.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace model = zeph_core::model;
namespace ops = zeph_app::ops;
namespace pl = zeph_core::pipeline;
namespace sj = zeph_app::scan_job;
using zeph_core::config::Config;
using zeph_core::log::Level;

// Expected texts are built with the program's own codec. They match event_texts(), whose entries
// lack the sequence number that the raw sink payloads begin with.
std::string event_text(const model::CoreEvent& e) {
  return zeph_core::json::to_json(e);
}

// A property of the captured "scan_completed".
std::string completed_prop(const zeph_testing::RecordingAnalytics& analytics,
                           const std::string& key) {
  // Returns the property of the first "scan_completed" it finds, so a test that scans twice and
  // wants the second value needs a separate app for the second scan.
  for (const auto& c : analytics.captured()) {
    if (c.name != "scan_completed") continue;
    for (const auto& [k, v] : c.props)
      if (k == key) return v;
  }
  // A visible marker rather than an empty string, so an absent property cannot pass for one
  // captured with an empty value.
  return "<none>";
}

class ScanJob : public ::testing::Test {
 protected:
  // Seven photos: two distinct pictures, an exact pair and a set of softer copies.
  static void SetUpTestSuite() {
    // Generated once for the whole suite, and the tests only scan it. The options add up to 2
    // distinct pictures, 2 files of the exact pair and 3 of the softer-copy set, which makes 7
    // files and 2 groups.
    photos_ = new zeph_testing::TempDir;
    zeph_testing::write_photo_folder(
        photos_->path(),
        {.distinct = 2, .exact_sets = 1, .exact_copies = 1, .copy_sets = 1, .bursts = 0});
  }
  static void TearDownTestSuite() {
    delete photos_;
    photos_ = nullptr;
  }

  // Points settings and data at the test's own temporary directory before anything is scanned, so
  // a remembered folder or a stored session cannot carry over from another test.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    // The call returns the override that was in force before, which TearDown puts back.
    data_before_ = zeph_core::data_dir::set_data_dir_override(tmp_ / "data");
    hooks_ = sj::real_engine_hooks();
    // The warm-up is replaced by a probe in every test; it records its calls, so tests can check
    // the paths it was given and whether it was stopped.
    hooks_.warm = zeph_testing::WarmProbe::hook(warm_);
  }
  void TearDown() override {
    sj::thumbnail_warm_stop()->store(true);  // a warm-up still waiting ends
    zeph_core::data_dir::set_data_dir_override(data_before_);
  }

  static std::string folder() { return photos_->path().string(); }
  // Passes hooks_ along, so a test that swaps an engine step must do so before it calls this.
  sj::ScanJobResult scan(const std::string& where) {
    return sj::run_scan_job(a_.app, where, config_, hooks_);
  }
  model::OpEntry only_entry() const {
    const auto entries = ops::ops_snapshot(*a_.ops);
    EXPECT_EQ(entries.size(), 1u);
    // The size check above does not stop the test, so an empty list yields a blank entry instead
    // of an access past the end.
    return entries.empty() ? model::OpEntry{} : entries[0];
  }
  // Three answers are possible: the folder, no value when the settings name none, and a marker
  // when they cannot be loaded. The marker keeps a load error from passing a check that nothing
  // was remembered.
  std::optional<std::string> remembered_folder() const {
    auto c = zeph_core::config::load_config_file(zeph_core::config::settings_file_path());
    return c ? c->last_folder : std::optional<std::string>("<unreadable>");
  }
  // Keeps the captured order, so the comparison in the success test fixes the order of the
  // properties as well as their names.
  std::vector<std::string> scan_completed_props_keys() const {
    for (const auto& c : a_.analytics->captured())
      if (c.name == "scan_completed") {
        std::vector<std::string> keys;
        for (const auto& [k, v] : c.props) keys.push_back(k);
        return keys;
      }
    return {};
  }
  std::string prop(const std::string& key) const { return completed_prop(*a_.analytics, key); }

  static zeph_testing::TempDir* photos_;
  zeph_testing::TempDir tmp_;
  std::optional<fs::path> data_before_;
  zeph_testing::ScanApp a_;
  Config config_;
  std::shared_ptr<zeph_testing::WarmProbe> warm_ = std::make_shared<zeph_testing::WarmProbe>();
  sj::EngineHooks hooks_;
};
zeph_testing::TempDir* ScanJob::photos_ = nullptr;

// Consecutive repeats folded into one.
std::vector<std::string> folded(const std::vector<std::string>& kinds) {
  // Folds neighbours only: a, a, b, a becomes a, b, a. The number of progress ticks in a stage can
  // differ between runs, while the sequence of stages is what the tests compare.
  std::vector<std::string> out;
  for (const auto& k : kinds)
    if (out.empty() || out.back() != k) out.push_back(k);
  return out;
}

// The result lists what the walk left out, then what the pipeline could not use, each path
// with why.
TEST_F(ScanJob, SkippedFilesOfTheWalkAndOfThePipelineComeWithTheirReasons) {
  zeph_testing::TempDir odd;
  zeph_testing::write_photo_folder(
      odd.path(), {.distinct = 2, .exact_sets = 0, .exact_copies = 0, .copy_sets = 0, .bursts = 0});
  // The name ends in .jpg but the content is plain text, so the walk accepts the file and the
  // pipeline is the step that rejects it.
  const auto notes = odd.write("notes.jpg", std::string(64 * 1024, 'n'));
  const auto pipe = odd / "pipe.jpg";
  // A named pipe is not a regular file, and opening one for reading normally blocks until a writer
  // comes, so the walk has to leave it out by its type.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  auto out = scan(odd.path().string());
  ASSERT_TRUE(out) << pl::error_text(out.error());
  EXPECT_EQ(out->skipped, 2u);
  // The pipe comes first although "notes.jpg" sorts before "pipe.jpg", which shows that the list
  // is ordered by step and not by name.
  EXPECT_EQ(out->skipped_paths, (std::vector<std::string>{pipe.native(), notes.native()}));
  EXPECT_EQ(out->skipped_reasons,
            (std::vector<std::string>{std::string(zeph_core::search::kSkipNotRegular),
                                      std::string(zeph_core::search::kSkipNotPicture)}));
}

TEST_F(ScanJob, ASuccessfulScanPublishesItsEventsInOrderAndCompletes) {
  zeph_core::search::request_cancel();  // before the scan: cleared at its start
  auto out = scan(folder());
  ASSERT_TRUE(out) << pl::error_text(out.error());

  // Events: the job's own around the walk's and the pipeline's.
  const auto kinds = folded(a_.kinds());
  // Four opening kinds, at least one from the pipeline and two closing ones make 7. The check is
  // fatal because the iterator arithmetic below needs that many.
  ASSERT_GE(kinds.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            (std::vector<std::string>{"ops_changed", "scan_stage:walk", "scan_stage:meta",
                                      "scan_manifest"}));
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
            (std::vector<std::string>{"scan_done", "ops_changed"}));
  const std::set<std::string> pipeline_kinds = {"scan_stage:hash", "scan_stage:cluster",
                                                "scan_stage:score", "scan_groups"};
  // Only membership is checked for the pipeline's part, so its stages may come in any order or
  // repeat.
  std::set<std::string> middle(kinds.begin() + 4, kinds.end() - 2);
  EXPECT_TRUE(middle.contains("scan_groups"));
  for (const auto& k : middle) EXPECT_TRUE(pipeline_kinds.contains(k)) << k;
  // The raw payloads must be numbered 0, 1, 2 and so on without a gap, across the events of the
  // job, the walk and the pipeline together.
  const auto all = a_.sink->events();
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_TRUE(all[i].payload.starts_with("{\"seq\":" + std::to_string(i) + ","));

  // The result.
  EXPECT_EQ(out->file_count, 7u);
  EXPECT_EQ(out->files.size(), 7u);
  // The exact pair and the set of softer copies form one group each; the two distinct pictures
  // stay ungrouped.
  EXPECT_EQ(out->group_count, 2u);
  EXPECT_EQ(out->groups.size(), 2u);
  EXPECT_EQ(out->skipped, 0u);
  EXPECT_TRUE(out->pipeline_report);
  EXPECT_FALSE(out->notice);
  // The job returns its result without a session id; storing the scan is left to its caller.
  EXPECT_EQ(out->session_id, "");
  EXPECT_EQ(out->config, config_);
  for (const auto& f : out->files) EXPECT_TRUE(f.blake3) << f.path;
  std::set<std::string> phase_names;
  for (const auto& p : out->profiling) phase_names.insert(p.name);
  // Equal sizes mean that no phase name occurs twice, so timings of the same phase have been
  // merged into one entry.
  EXPECT_EQ(phase_names.size(), out->profiling.size());
  EXPECT_TRUE(phase_names.contains("scan.walk"));
  // Longest phase first. The comparison is strict, so phases with equal times may stand in either
  // order.
  EXPECT_TRUE(std::is_sorted(out->profiling.begin(), out->profiling.end(),
                             [](auto& x, auto& y) { return x.millis > y.millis; }));

  const auto texts = a_.event_texts();
  const auto manifest = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("\"scan_manifest\"") != std::string::npos;
  });
  ASSERT_NE(manifest, texts.end());
  // The manifest went out before the pipeline ran, yet it can be rebuilt from the returned files,
  // so their number, sizes and dates are those of the walk.
  EXPECT_EQ(*manifest, event_text(sj::scan_manifest(out->files, 0)));
  std::uint64_t reclaimable = 0;
  for (const auto& g : out->groups) reclaimable += g.reclaimable_bytes;
  EXPECT_GT(reclaimable, 0u);
  // Second to last, just before the closing ops_changed. The bytes must equal the sum over the
  // returned groups, which was checked above to be more than zero.
  EXPECT_EQ(texts[texts.size() - 2], event_text(model::ScanDone{7, 2, reclaimable}));
  EXPECT_NE(texts.front().find("\"status\":\"running\""), std::string::npos);
  // Comparing with a snapshot taken now shows that the last event already carried the settled
  // operation.
  EXPECT_EQ(texts.back(), event_text(model::OpsChanged{ops::ops_snapshot(*a_.ops)}));

  // The operation, the completion work and the end of the cache session.
  const auto entry = only_entry();
  EXPECT_TRUE(entry.job_id.starts_with("scan-")) << entry.job_id;
  EXPECT_EQ(entry.status, "done");
  EXPECT_EQ(entry.stage, "done");
  EXPECT_EQ(entry.detail, "7 files · 2 groups");
  EXPECT_EQ(a_.captured_names(), (std::vector<std::string>{"scan_started", "scan_completed"}));
  EXPECT_EQ(scan_completed_props_keys(),
            (std::vector<std::string>{"file_count", "group_count", "scan_ms", "hash_ms",
                                      "reclaimable_bytes", "skipped", "decode_thumb_hit",
                                      "decode_full", "raw_jpg_pairs", "rescan"}));
  EXPECT_EQ(prop("file_count"), "7");
  EXPECT_EQ(prop("reclaimable_bytes"), std::to_string(reclaimable));
  EXPECT_EQ(prop("scan_ms"), std::to_string(out->scan_ms));
  EXPECT_EQ(prop("hash_ms"), std::to_string(out->hash_ms));
  EXPECT_EQ(prop("rescan"), "false");
  EXPECT_EQ(remembered_folder(), folder());
  // Counts exist while a cache session is open, so their absence shows that the scan closed its
  // own.
  EXPECT_FALSE(zeph_core::cache::cache_session_counts());
  EXPECT_TRUE(a_.crash->sent().empty());

  // The warm-up is started by the scan but not awaited by it, so the test waits for the call
  // before reading its paths.
  ASSERT_TRUE(warm_->wait_calls(1));
  EXPECT_EQ(warm_->calls()[0].paths, sj::grouped_photo_paths(*out));
}

TEST_F(ScanJob, AnEmptyFolderIsDoneWithZeroCountsAndNoWarmUp) {
  fs::create_directories(tmp_ / "empty");
  auto out = scan((tmp_ / "empty").string());
  ASSERT_TRUE(out) << pl::error_text(out.error());
  EXPECT_EQ(out->file_count, 0u);
  EXPECT_EQ(out->group_count, 0u);
  EXPECT_EQ(only_entry().detail, "0 files · 0 groups");
  const auto texts = a_.event_texts();
  // The expected text is written out by hand, which fixes the null dates and the field names
  // independently of the codec.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      R"({"kind":"scan_manifest","payload":{"file_count":0,"total_bytes":0,)"
                      R"("date_min":null,"date_max":null,"skipped":0}})"),
            texts.end());
  EXPECT_EQ(texts[texts.size() - 2], event_text(model::ScanDone{0, 0, 0}));
  // The scan raised the stop flag at its start and, with nothing to warm, did not lower it again.
  EXPECT_TRUE(sj::thumbnail_warm_stop()->load());
  // A call that must not happen can only be given time to show up, hence the short sleep before
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(warm_->calls().size(), 0u);
}

// Reports through the walk's own progress sink and asks for a cancel on its first report.
struct CancellingProgress : zeph_core::search::ScanProgressTarget {
  explicit CancellingProgress(zeph_core::search::ScanProgressTarget& inner) : inner(inner) {}
  void op_update(std::string_view stage, std::uint64_t done, std::uint64_t total,
                 std::uint64_t reclaimable) override {
    // Runs on each operation update. It is raised from inside the walk, after the scan has cleared
    // older requests, so it is not wiped out.
    zeph_core::search::request_cancel();
    inner.op_update(stage, done, total, reclaimable);
  }
  void emit_scan_stage(const model::ScanProgress& p) override { inner.emit_scan_stage(p); }
  zeph_core::search::ScanProgressTarget& inner;
};

TEST_F(ScanJob, ACancelFromTheWalkEndsTheScanCancelledWithNothingRemembered) {
  // A folder is remembered beforehand, so the check at the end can tell a setting left alone from
  // one that was overwritten or cleared.
  ASSERT_TRUE(
      zeph_core::config::remember_last_folder(zeph_core::config::settings_file_path(), "/earlier"));
  // The real walk is copied into the lambda before the member is replaced. Calling hooks_.walk
  // from inside it would make the lambda call itself.
  hooks_.walk = [real = hooks_.walk](std::string_view where, const Config& c, bool index,
                                     std::vector<model::PhaseTiming>* phases,
                                     zeph_core::search::ScanProgressTarget& progress) {
    // Lives on the hook's stack and refers to the job's own progress sink; both last until the
    // real walk returns.
    CancellingProgress cancelling(progress);
    return real(where, c, index, phases, cancelling);
  };
  auto out = scan(folder());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), pl::PipelineError(pl::Cancelled{}));
  const auto entry = only_entry();
  EXPECT_EQ(entry.status, "cancelled");
  EXPECT_EQ(entry.detail, "cancelled");
  const auto kinds = folded(a_.kinds());
  // There is no scan_manifest in the list: the job checks for the cancel after the walk and before
  // it publishes the manifest.
  EXPECT_EQ(kinds, (std::vector<std::string>{"ops_changed", "scan_stage:walk", "scan_stage:meta",
                                             "scan_cancelled", "ops_changed"}));
  const auto texts = a_.event_texts();
  EXPECT_EQ(texts[texts.size() - 2], event_text(model::ScanCancelled{0, 0}));
  EXPECT_EQ(a_.captured_names(), (std::vector<std::string>{"scan_started", "scan_cancelled"}));
  EXPECT_EQ(remembered_folder(), "/earlier");
  EXPECT_FALSE(zeph_core::cache::cache_session_counts());
  EXPECT_EQ(warm_->calls().size(), 0u);
}

// A walk error settles the scan failed whatever its text: only a cancel, told by its type,
// settles it cancelled.
TEST_F(ScanJob, WalkErrorsSettleFailedWhateverTheirText) {
  struct Case {
    const char* name;
    std::string folder;
    std::string hook_error;  // empty: the real walk
    // An empty error means that the hook's own text is expected back unchanged.
    std::string error, status, last_kind;
  };
  const std::string missing = (tmp_ / "no such folder").string();
  const std::vector<Case> cases = {
      {"missing folder", missing, "", "folder not found: " + missing, "failed", "scan_stage:walk"},
      {"a text with the word", folder(), "listing cancelled by the file system", "", "failed",
       "scan_stage:walk"},
      {"the cancel's own text", folder(), "scan cancelled", "", "failed", "scan_stage:walk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own app, so the checks for one operation and one captured event are not
    // disturbed by the cases before it.
    zeph_testing::ScanApp app;
    sj::EngineHooks hooks = hooks_;
    if (!c.hook_error.empty())
      hooks.walk = [&](auto&&...) -> std::expected<zeph_core::search::WalkOutcome, std::string> {
        // Checked from inside the step: the session is open while the walk runs, and the end of
        // the loop checks that it is closed afterwards.
        EXPECT_TRUE(zeph_core::cache::cache_session_counts());
        return std::unexpected(c.hook_error);
      };
    auto out = sj::run_scan_job(app.app, c.folder, config_, hooks);
    ASSERT_FALSE(out);
    const std::string error = c.error.empty() ? c.hook_error : c.error;
    EXPECT_EQ(out.error(), pl::PipelineError(pl::Failed{error}));
    const auto entries = ops::ops_snapshot(*app.ops);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, c.status);
    EXPECT_EQ(entries[0].detail, error);
    EXPECT_EQ(app.captured_names(), std::vector<std::string>{"scan_started"});
    const auto kinds = app.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "scan_manifest"), 0);
    ASSERT_GE(kinds.size(), 3u);
    // The walk's stage start is directly followed by the closing ops_changed, since a failure
    // publishes no outcome event of its own.
    EXPECT_EQ(kinds[kinds.size() - 2], c.last_kind);
    EXPECT_EQ(kinds.back(), "ops_changed");
    EXPECT_FALSE(zeph_core::cache::cache_session_counts());
    EXPECT_FALSE(remembered_folder());
  }
}

// A panic or exception anywhere in the engine work ends the scan "failed" with one
// engine_error, the cache session ended while unwinding, and the process going on.
TEST_F(ScanJob, AThrowingEngineStepIsCaughtReportedAndSettledFailed) {
  struct Case {
    const char* name;
    // Replaces hooks in a copy of the fixture's set, so what one case arms does not reach the
    // next.
    std::function<void(sj::EngineHooks&)> arm;
    std::string message;
  };
  auto session_open = [] { return zeph_core::cache::cache_session_counts().has_value(); };
  const std::vector<Case> cases = {
      {"a panic in the walk",
       [&](sj::EngineHooks& h) {
         h.walk = [&](auto&&...) -> std::expected<zeph_core::search::WalkOutcome, std::string> {
           EXPECT_TRUE(session_open());
           // No return statement follows, because the panic leaves the lambda by unwinding.
           zeph::panic("walk exploded");
         };
       },
       "walk exploded"},
      {"an exception in the pipeline",
       [&](sj::EngineHooks& h) {
         h.pipeline = [&](auto&&...) -> std::expected<pl::PipelineOutput, pl::PipelineError> {
           EXPECT_TRUE(session_open());
           throw std::runtime_error("index out of range");
         };
       },
       "index out of range"},
      {"a throw without a text in the bulk grouping",
       [&](sj::EngineHooks& h) {
         // The pipeline has to fail first, since the bulk grouping runs only as its fallback.
         h.pipeline = [](auto&&...) -> std::expected<pl::PipelineOutput, pl::PipelineError> {
           return std::unexpected(pl::Failed{"results write failed"});
         };
         // An int carries no message, so the job must fall back to its fixed text "unknown panic
         // payload".
         h.bulk = [](auto&&...) -> std::expected<pl::BulkOutput, pl::PipelineError> { throw 42; };
       },
       "unknown panic payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeph_testing::ScanApp app;
    sj::EngineHooks hooks = hooks_;
    c.arm(hooks);
    // Created before the run so that it catches the error line written during it.
    zeph_testing::LogCapture logs;
    auto out = sj::run_scan_job(app.app, folder(), config_, hooks);
    ASSERT_FALSE(out);
    const std::string error = "engine panic during scan: " + c.message;
    EXPECT_EQ(out.error(), pl::PipelineError(pl::Failed{error}));

    const auto texts = app.event_texts();
    const auto engine_errors = std::count_if(texts.begin(), texts.end(), [](const auto& t) {
      return t.find("\"kind\":\"engine_error\"") != std::string::npos;
    });
    EXPECT_EQ(engine_errors, 1);
    ASSERT_GE(texts.size(), 2u);
    // The engine_error is second to last: it is published at the panic boundary, and the failed
    // settle adds no event before the final ops_changed.
    auto err = zeph_core::json::parse_value(texts[texts.size() - 2]);
    ASSERT_TRUE(err);
    const auto* payload = err->find("payload");
    ASSERT_TRUE(payload && payload->find("code"));
    EXPECT_EQ(*payload->find("code")->as_string(), "engine_panic");
    EXPECT_EQ(*payload->find("message")->as_string(), c.message);
    EXPECT_EQ(*payload->find("location")->as_string(), "scan_folder");
    EXPECT_EQ(app.kinds().back(), "ops_changed");
    const auto sent = app.crash->sent();
    ASSERT_EQ(sent.size(), 1u);
    // The crash report carries the bare message; the prefix "engine panic during scan: " belongs
    // to the job's error and the operation's detail.
    EXPECT_EQ(sent[0].message, c.message);

    bool logged = false;
    for (const auto& l : logs.lines())
      logged |= l.level == Level::Error && l.target == "zeph_app::scan_job" &&
                l.message == "scan engine panic (caught by M-066 guard): " + c.message;
    EXPECT_TRUE(logged);
    const auto entries = ops::ops_snapshot(*app.ops);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, "failed");
    EXPECT_EQ(entries[0].detail, error);
    EXPECT_FALSE(zeph_core::cache::cache_session_counts());
  }
}

TEST_F(ScanJob, AFailingPipelineFallsBackToTheBulkGroups) {
  // Only the streaming step is replaced, so the groups checked below come from the real bulk
  // grouping.
  hooks_.pipeline = [](auto&&...) -> std::expected<pl::PipelineOutput, pl::PipelineError> {
    return std::unexpected(pl::Failed{"results write: database is locked"});
  };
  zeph_testing::LogCapture logs;
  auto out = scan(folder());
  ASSERT_TRUE(out) << pl::error_text(out.error());
  // The report comes from the streaming pipeline, so its absence shows that the result took the
  // other route.
  EXPECT_FALSE(out->pipeline_report);
  EXPECT_EQ(out->group_count, 2u);
  // A multiset compares the sizes without depending on the order of the groups: 2 for the exact
  // pair and 3 for the softer copies.
  std::multiset<std::size_t> sizes;
  for (const auto& g : out->groups) sizes.insert(g.photos.size());
  EXPECT_EQ(sizes, (std::multiset<std::size_t>{2, 3}));
  EXPECT_EQ(only_entry().status, "done");
  EXPECT_TRUE(logs.contains(
      "streaming pipeline failed, falling back to bulk grouping: results write: database is "
      "locked"));
}

TEST_F(ScanJob, ASecondScanOfAStoredFolderIsARescan) {
  auto first = scan(folder());
  ASSERT_TRUE(first) << pl::error_text(first.error());
  EXPECT_EQ(prop("rescan"), "false");
  // The test stores the result itself, so that the second scan finds a saved session for this
  // folder.
  ASSERT_TRUE(zeph_core::sessions::save_scan_session(folder(), *first));

  // A separate app records the second scan alone. In the first app, completed_prop would stop at
  // the earlier event and still read "false".
  zeph_testing::ScanApp again;
  auto second = sj::run_scan_job(again.app, folder(), config_, hooks_);
  ASSERT_TRUE(second) << pl::error_text(second.error());
  EXPECT_EQ(completed_prop(*again.analytics, "rescan"), "true");
  // Both scans share one probe, so two calls are awaited before the fixture is torn down.
  ASSERT_TRUE(warm_->wait_calls(2));
}

// Place names come from the managed place index when there is one.
TEST_F(ScanJob, GroupsArePlaceLabelledOnlyWithAManagedIndex) {
  // Returns a single group with a position and a place text of its own. That text tells the
  // outcomes apart: labelling replaces it, and without an index it must survive.
  hooks_.pipeline = [](auto&&...) -> std::expected<pl::PipelineOutput, pl::PipelineError> {
    pl::PipelineOutput o;
    model::SimilarityGroup g;
    g.photos.emplace_back().path = "/p/a.jpg";
    g.photos[0].gps = model::GeoPoint{48.85, 2.35, std::nullopt};
    g.geo_place = "from the pipeline";
    o.groups = {g};
    return o;
  };
  struct Case {
    const char* name;
    bool index;
    std::string place;
  };
  for (const Case& c :
       {Case{"an index", true, "Paris"}, Case{"no index", false, "from the pipeline"}}) {
    SCOPED_TRACE(c.name);
    zeph_testing::ScanApp app;
    // In the other case no state is managed at all, so labelling returns early and writes no log
    // line.
    if (c.index) {
      auto geo = std::make_shared<zeph_app::geo_state::GeoState>();
      // The photo at 48.85, 2.35 lies within a few hundredths of a degree of the first record and
      // far from the second, so the expected name is unambiguous.
      geo->index.emplace(std::vector<zeph_core::geo::CityRecord>{
          {"Paris", "FR", 48.8566, 2.3522, 2'100'000}, {"Oslo", "NO", 59.91, 10.75, 700'000}});
      app.app.manage(geo);
    }
    zeph_testing::LogCapture logs;
    auto out = sj::run_scan_job(app.app, folder(), config_, hooks_);
    ASSERT_TRUE(out) << pl::error_text(out.error());
    ASSERT_EQ(out->groups.size(), 1u);
    EXPECT_EQ(out->groups[0].geo_place, c.place);
    std::vector<std::string> geo_lines;
    for (const auto& l : logs.lines())
      if (l.message.starts_with("geo: ")) {
        EXPECT_EQ(l.target, "zeph_app::scan_job");
        EXPECT_EQ(l.level, Level::Info);
        geo_lines.push_back(l.message);
      }
    // One line when labelling ran and none when it was skipped, so the log also shows which way
    // the job went.
    ASSERT_EQ(geo_lines.size(), c.index ? 1u : 0u);
    if (c.index) {
      // The duration in the middle differs between runs, so only the fixed start and end of the
      // line are compared.
      EXPECT_TRUE(geo_lines[0].starts_with("geo: location labels done (")) << geo_lines[0];
      EXPECT_TRUE(geo_lines[0].ends_with("s)")) << geo_lines[0];
    }
  }
  // Each of the two cases returned one group and so started one warm-up on the shared probe.
  ASSERT_TRUE(warm_->wait_calls(2));
}

TEST_F(ScanJob, TheNextScanStopsAWarmUpStillRunning) {
  // Makes the probe's call last until the stop flag is raised, so the first warm-up is still
  // running when the second scan begins.
  warm_->wait_for_stop = true;
  ASSERT_TRUE(scan(folder()));
  // Starting its own warm-up lowered the flag that the scan had raised at its start; otherwise
  // that warm-up would be told to stop at once.
  EXPECT_FALSE(sj::thumbnail_warm_stop()->load());
  fs::create_directories(tmp_ / "empty");
  // An empty folder starts no warm-up, so the flag stays raised and the one recorded call belongs
  // to the first scan.
  ASSERT_TRUE(scan((tmp_ / "empty").string()));
  ASSERT_TRUE(warm_->wait_calls(1));
  EXPECT_TRUE(warm_->calls()[0].stopped);
}

TEST(ScanManifest, CountsBytesAndDatesOfTheWalkedPhotos) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kJuly4th2021 = 1625356800;  // 2021-07-04T00:00:00Z
  // Sets just the fields that the manifest reads; the path is the same for all, as it plays no
  // part in the result.
  auto photo = [](std::uint64_t size, std::int64_t modified, std::optional<std::string> captured) {
    model::PhotoFile p;
    p.path = "/p.jpg";
    p.size = size;
    p.modified_secs = modified;
    p.captured_at = std::move(captured);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<model::PhotoFile> photos;
    model::ScanManifest want;
  };
  // In the third case month 13 and "July 2021" do not parse, so the dates are 1.7 billion, -5 and
  // 1.6 billion seconds: the range runs from -5, just before 1970, to 1.7 billion, over 1 + 2 + 3
  // = 6 bytes. In the last case the second photo's modification time of 0 must not become the
  // minimum, because its capture date is readable.
  const std::vector<Case> cases = {
      {"no photos", {}, {0, 0, std::nullopt, std::nullopt, 4}},
      {"capture date at midnight UTC",
       {photo(10, 1'700'000'000, "2021-07-04T10:00:00")},
       {1, 10, kJuly4th2021, kJuly4th2021, 4}},
      {"no capture time or one that does not read: the modification time",
       {photo(1, 1'700'000'000, std::nullopt), photo(2, -5, "2021-13-01T00:00:00"),
        photo(3, 1'600'000'000, "July 2021")},
       {3, 6, -5, 1'700'000'000, 4}},
      {"mixed, with bytes saturating",
       {photo(kMax - 1, 1'700'000'000, std::nullopt), photo(5, 0, "2021-07-04T23:59:59")},
       {2, kMax, kJuly4th2021, 1'700'000'000, 4}},
  };
  for (const auto& c : cases) {
    // The skipped count of 4 is unrelated to the photos and must come through unchanged, even when
    // there are none.
    const auto m = sj::scan_manifest(c.photos, 4);
    // Comparing the JSON texts covers all fields at once and prints both manifests when they
    // differ.
    EXPECT_EQ(event_text(m), event_text(c.want)) << c.name;
  }
}

}  // namespace
