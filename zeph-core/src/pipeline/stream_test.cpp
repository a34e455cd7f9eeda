#include "pipeline/stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "search/cancel.h"
#include "search/skip_reason.h"
#include "testing/cache_fixture.h"
#include "testing/fake_analysis.h"
#include "testing/log_capture.h"
#include "testing/recording_reporter.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using zeph_testing::RecordingReporter;

// Hashes looked up by path; a path without an entry fails to hash.
class FakeHashes {
 public:
  void set(const std::string& path, std::uint64_t dhash) {
    std::lock_guard lock(mu_);
    table_[path] = dhash;
  }
  compare::HashStep step(std::function<void()> on_call = {}) {
    return [this, on_call](
               const std::filesystem::path& p) -> std::expected<hash::FileHashes, std::string> {
      calls.fetch_add(1);
      if (on_call) on_call();
      std::lock_guard lock(mu_);
      auto it = table_.find(p.string());
      if (it == table_.end()) return std::unexpected("cannot decode " + p.string());
      return hash::FileHashes{it->second, it->second, {}, signature_of(it->second)};
    };
  }
  std::atomic<int> calls{0};

 private:
  // A signature that follows the dHash: photos of one dHash have one signature, which vouches
  // for them where their pictures cannot be looked at (these files do not exist).
  static cache::PictureSignature signature_of(std::uint64_t dhash) {
    cache::PictureSignature s;
    for (std::size_t i = 0; i < s.v.size(); ++i)
      s.v[i] = static_cast<std::uint8_t>((dhash >> (i % 64) & 1) ? 200 : 40 + i % 7);
    return s;
  }
  std::mutex mu_;
  std::map<std::string, std::uint64_t> table_;
};

// A dHash with as many set as clear bits (a flat picture's hash has few of one kind).
constexpr std::uint64_t kInformative = 0x5A5A'A5A5'3C3C'C3C3ull;

// Spreads indices over the 64-bit space, so that distinct photos are far apart.
std::uint64_t spread(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class StreamPipeline : public zeph_testing::CacheDirTest {
 protected:
  // A photo whose file does not exist (no BLAKE3), hashed by the fake.
  model::PhotoFile fake(const std::string& name, std::uint64_t size, std::uint64_t dhash) {
    model::PhotoFile p;
    p.path = (files_.path() / "missing" / name).string();
    p.size = size;
    hashes_.set(p.path, dhash);
    return p;
  }
  model::PhotoFile unhashable(const std::string& name, std::uint64_t size) {
    model::PhotoFile p;
    p.path = (files_.path() / "missing" / name).string();
    p.size = size;
    return p;
  }
  model::PhotoFile real(const std::string& name, std::string_view bytes) {
    model::PhotoFile p;
    p.path = files_.write(name, bytes).string();
    p.size = bytes.size();
    return p;
  }
  PipelineSteps steps() {
    PipelineSteps s;
    s.hash_step = hashes_.step(on_hash_);
    s.read_pref = [this](const std::filesystem::path& p) {
      pref_reads.push_back(p);
      return 0.5f;
    };
    s.write_results =
        [this](const std::filesystem::path&, std::span<const model::PhotoFile> ps,
               std::span<const model::SimilarityGroup> gs) -> std::expected<void, std::string> {
      written_photos = ps.size();
      written_groups = gs.size();
      if (write_error) return std::unexpected(*write_error);
      return {};
    };
    return s;
  }
  std::expected<PipelineOutput, PipelineError> run(
      std::vector<model::PhotoFile>& photos, CancelCheck cancel = [] { return false; }) {
    return stream_pipeline(photos, options, profiling, reporter, cancel, steps());
  }

  zeph_testing::TempDir files_;
  FakeHashes hashes_;
  std::function<void()> on_hash_;
  PipelineOptions options;
  std::vector<model::PhaseTiming> profiling;
  RecordingReporter reporter;
  std::vector<std::filesystem::path> pref_reads;
  std::optional<std::string> write_error;
  std::size_t written_photos = 0, written_groups = 0;
};

std::vector<std::string> stage_names(const model::PipelineReport& r) {
  std::vector<std::string> out;
  for (const auto& [name, ms] : r.stage_ms) out.push_back(name);
  return out;
}

bool logged(const zeph_testing::LogCapture& logs, std::string_view message) {
  for (const auto& l : logs.lines())
    if (l.target == "zeph_core::pipeline::stream" && l.message == message) return true;
  return false;
}

const std::vector<std::string> kStages = {"exact.blake3", "cluster.group", "score.rank", "db.write",
                                          "pref.load"};

TEST_F(StreamPipeline, EmptyListReportsEveryStep) {
  zeph_testing::LogCapture logs;
  options.db_path = files_.path() / "zeph.db";
  std::vector<model::PhotoFile> photos;
  auto out = run(photos);
  ASSERT_TRUE(out);
  EXPECT_TRUE(logged(logs, "pipeline: streaming hash+union on 0/0 file(s)"));
  for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("excluded"), std::string::npos);
  // No batch and no live groups; the final grouping and the scoring stage still tick.
  EXPECT_EQ(reporter.calls,
            (std::vector<std::string>{"stage hash", "progress cluster", "preview_groups 0",
                                      "progress score", "progress score", "state_bytes 0"}));
  EXPECT_EQ(stage_names(out->report), kStages);
  EXPECT_TRUE(out->groups.empty());
  EXPECT_EQ(pref_reads.size(), 1u);
  EXPECT_EQ(written_groups, 0u);
  EXPECT_TRUE(out->report.db_written);
  EXPECT_EQ(hashes_.calls.load(), 0);
}

TEST_F(StreamPipeline, RunsBatchesOfFiveHundred) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhotoFile> photos;
  for (std::uint64_t i = 0; i < 1001; ++i)
    photos.push_back(fake(fmt::format("p{}.jpg", i), 20000, spread(i)));
  int checks = 0;
  auto out = run(photos, [&] { return ++checks, false; });
  ASSERT_TRUE(out);
  // One check before the loop, two per batch.
  EXPECT_EQ(checks, 1 + 2 * 3);
  EXPECT_EQ(hashes_.calls.load(), 1001);
  // One count of all photos over both passes: the exact pass fills the first half, every batch
  // ends with a tick at the photos handed over so far, and the count never moves back.
  std::vector<std::uint64_t> hash_done;
  for (const auto& p : reporter.progress_calls)
    if (p.stage == "hash") {
      EXPECT_EQ(p.total, 1001u);
      hash_done.push_back(p.done);
    }
  ASSERT_FALSE(hash_done.empty());
  EXPECT_TRUE(std::is_sorted(hash_done.begin(), hash_done.end()));
  EXPECT_EQ(hash_done.back(), 1001u);
  for (std::uint64_t end : {500u, 750u, 1000u, 1001u})  // 1000/2; then (1001 + 500 k) / 2
    EXPECT_NE(std::find(hash_done.begin(), hash_done.end(), end), hash_done.end()) << end;
  // Within a batch the hash jobs tick every 25 photos.
  EXPECT_NE(std::find(hash_done.begin(), hash_done.end(), (1001u + 525u) / 2), hash_done.end());
  EXPECT_TRUE(logged(logs, "pipeline: streaming hash+union on 1001/1001 file(s)"));
  EXPECT_TRUE(out->groups.empty());
  // Without a results database nothing is read or written.
  EXPECT_TRUE(pref_reads.empty());
  EXPECT_FALSE(out->report.db_written);
  EXPECT_EQ(out->report.aesthetic_bump, 0.0f);
}

// The keep strategy's input of a grouped photo (its score of the analysis raster) is read as
// the photo is grouped, batch by batch (while the next batch is hashed), when the analysis may
// still hold the raster, not decoded again for the keep order at the end.
TEST_F(StreamPipeline, GroupedPhotosAreScoredAsTheyAreGrouped) {
  zeph_testing::install_fake_analysis_decoder();
  options.pick_mode = static_cast<std::uint8_t>(config::PickStrategy::SharpnessCombined);
  std::vector<model::PhotoFile> photos;
  for (std::uint64_t i = 0; i < 1500; ++i) {
    // Pairs of one dHash: ten in the first batch, five in the second, none in the third.
    const bool paired = i < 20 || (i >= 500 && i < 510);
    photos.push_back(real(fmt::format("p{}.jpg", i), std::string(20000 + i, 'x')));
    hashes_.set(photos.back().path, paired ? spread(i / 2) : spread(1000 + i));
  }
  std::atomic<int> hashed{0}, decoded_before_third_batch{-1};
  on_hash_ = [&] {
    if (hashed.fetch_add(1) == 1000)
      decoded_before_third_batch = zeph_testing::fake_decode_count().load();
  };
  auto out = run(photos);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->groups.size(), 15u);
  // The first batch's at least; the second's may still be on their way.
  EXPECT_GE(decoded_before_third_batch.load(), 20);
  EXPECT_EQ(zeph_testing::fake_decode_count().load(), 30);  // each grouped photo once
}

// Exact copies, photos too small to compare and photos that fail to hash are all done when the
// hash stage ends: its count reaches the number of photos and never moves back on the way.
TEST_F(StreamPipeline, HashStageEndsAtItsTotal) {
  std::vector<model::PhotoFile> photos = {
      real("a1.jpg", "same bytes"), real("a2.jpg", "same bytes"), real("a3.jpg", "same bytes"),
      fake("tiny.jpg", 100, 1), unhashable("broken.jpg", 50000)};
  for (std::uint64_t i = 0; i < 60; ++i)
    photos.push_back(fake(fmt::format("p{}.jpg", i), 20000, spread(i)));
  auto out = run(photos);
  ASSERT_TRUE(out);
  std::vector<std::uint64_t> hash_done;
  for (const auto& p : reporter.progress_calls)
    if (p.stage == "hash") {
      EXPECT_EQ(p.total, photos.size());
      hash_done.push_back(p.done);
    }
  ASSERT_FALSE(hash_done.empty());
  EXPECT_TRUE(std::is_sorted(hash_done.begin(), hash_done.end()));
  EXPECT_EQ(hash_done.back(), photos.size());
  // The exact pass ends at half the count plus half the copies it excluded.
  EXPECT_NE(std::find(hash_done.begin(), hash_done.end(), (photos.size() + 2) / 2),
            hash_done.end());
}

TEST_F(StreamPipeline, CancelDuringExactPassStopsBeforeFirstBatch) {
  std::vector<model::PhotoFile> photos = {real("a.jpg", "same"), real("b.jpg", "same"),
                                          real("c.jpg", "else")};
  auto out = run(photos, [] { return true; });
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out.error()));
  EXPECT_EQ(reporter.calls, (std::vector<std::string>{"stage hash"}));
  EXPECT_EQ(hashes_.calls.load(), 0);
  for (const auto& p : photos) EXPECT_TRUE(p.blake3) << p.path;
  EXPECT_TRUE(pref_reads.empty());
}

TEST_F(StreamPipeline, CancelDuringBatchPublishesItsLiveGroupsThenStops) {
  std::vector<model::PhotoFile> photos;
  for (std::uint64_t i = 0; i < 700; ++i)  // pairs of equal hashes
    photos.push_back(fake(fmt::format("p{}.jpg", i), 20000 + i, spread(i / 2)));
  std::atomic<bool> cancel{false};
  on_hash_ = [&] { cancel = true; };
  auto out = run(photos, [&] { return cancel.load(); });
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out.error()));
  EXPECT_EQ(hashes_.calls.load(), 500);  // the batch completed
  EXPECT_EQ(reporter.calls.back(), "partial_groups 20");
  for (const auto& c : reporter.calls) {
    EXPECT_FALSE(c.starts_with("preview_groups")) << c;
    EXPECT_FALSE(c.starts_with("state_bytes")) << c;
  }
}

TEST_F(StreamPipeline, LiveGroupsGoOutAtMostEveryQuarterSecond) {
  // Eight batches of pairs, each batch held for 100 ms at its first photo.
  std::vector<model::PhotoFile> photos;
  for (std::uint64_t i = 0; i < 8 * kStreamBatchSize; ++i)
    photos.push_back(fake(fmt::format("p{}.jpg", i), 20000 + i, spread(i / 2)));
  std::atomic<std::size_t> hashed{0};
  on_hash_ = [&] {
    if (hashed.fetch_add(1) % kStreamBatchSize == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  ASSERT_TRUE(run(photos));
  const auto& at = reporter.partial_at;
  ASSERT_FALSE(at.empty());
  EXPECT_LT(at.size(), 8u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], kLiveGroupsEvery);
  // The final groups are shown as soon as they are known, whenever the last list went.
  EXPECT_NE(std::find_if(reporter.calls.begin(), reporter.calls.end(),
                         [](const std::string& c) { return c.starts_with("preview_groups"); }),
            reporter.calls.end());
}

TEST_F(StreamPipeline, ExactGroupsLeadTheFinalList) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhotoFile> photos = {
      real("a1.jpg", "aaaaaaaaaa"),   fake("c1.jpg", 50000, kInformative),
      real("b1.jpg", "bbbbbbbbbb"),   real("a2.jpg", "aaaaaaaaaa"),
      real("a3.jpg", "aaaaaaaaaa"),   fake("c2.jpg", 50000, kInformative),
      real("b2.jpg", "bbbbbbbbbb"),   real("a4.jpg", "aaaaaaaaaa"),
      unhashable("broken.jpg", 50000)};
  auto out = run(photos);
  ASSERT_TRUE(out);
  EXPECT_TRUE(logged(
      logs,
      "pipeline: 4 exact-duplicate file(s) excluded from similarity pass (keep 1 per group)"));
  ASSERT_EQ(out->groups.size(), 3u);
  EXPECT_EQ(out->groups[0].algo, "blake3");
  EXPECT_TRUE(out->groups[0].auto_marked);
  EXPECT_EQ(out->groups[0].photos.size(), 4u);
  EXPECT_EQ(out->groups[0].reclaimable_bytes, 30u);
  EXPECT_EQ(out->groups[1].algo, "blake3");
  EXPECT_EQ(out->groups[1].reclaimable_bytes, 10u);
  EXPECT_EQ(out->groups[2].algo, "");
  EXPECT_EQ(out->groups[2].photos.size(), 2u);
  EXPECT_EQ(out->report.exact_groups, 2u);
  EXPECT_EQ(out->report.clusters, 3u);
  EXPECT_EQ(stage_names(out->report), kStages);
  EXPECT_EQ(out->skipped, 1u);
  EXPECT_EQ(out->skipped_paths, (std::vector<std::string>{photos[8].path}));
  // The preview shows the head of the final list, before scoring.
  EXPECT_NE(std::find(reporter.calls.begin(), reporter.calls.end(), "preview_groups 3"),
            reporter.calls.end());
}

TEST_F(StreamPipeline, FilesLeftOutOfTheAnalysisAreSkippedAndNamed) {
  model::PhotoFile tiny = fake("tiny.jpg", 50000, 3);  // under 200 px: thumbnail-sized
  tiny.width = 150;
  tiny.height = 120;
  std::vector<model::PhotoFile> photos = {real("empty1.jpg", ""),
                                          real("x1.jpg", "xxxx"),
                                          fake("c1.jpg", 50000, kInformative),
                                          fake("small.jpg", 5000, 1),
                                          real("empty2.jpg", ""),
                                          real("x2.jpg", "xxxx"),
                                          tiny,
                                          fake("c2.jpg", 50000, kInformative),
                                          unhashable("broken.jpg", 50000)};
  auto out = run(photos);
  ASSERT_TRUE(out);
  // Small byte copies are still exact duplicates; two empty files are no photos, no group.
  ASSERT_EQ(out->groups.size(), 2u);
  EXPECT_EQ(out->groups[0].algo, "blake3");
  EXPECT_EQ(out->groups[0].photos.size(), 2u);
  EXPECT_EQ(out->groups[0].photos[0].path, photos[1].path);
  EXPECT_EQ(out->groups[1].photos.size(), 2u);
  EXPECT_EQ(out->report.exact_groups, 1u);
  // What no comparison saw is skipped: the hash failure, then the files left out, in order.
  EXPECT_EQ(out->skipped, 5u);
  EXPECT_EQ(out->skipped_paths,
            (std::vector<std::string>{photos[8].path, photos[0].path, photos[3].path,
                                      photos[4].path, photos[6].path}));
  // Each with why: the empty files are empty, the others' files are not there.
  const std::string gone(search::kSkipGone), empty(search::kSkipEmpty);
  EXPECT_EQ(out->skipped_reasons, (std::vector<std::string>{gone, empty, gone, empty, gone}));
}

TEST_F(StreamPipeline, ResultsDatabaseReadAndWritten) {
  options.db_path = files_.path() / "zeph.db";
  std::vector<model::PhotoFile> photos = {fake("c1.jpg", 50000, kInformative),
                                          fake("c2.jpg", 40000, kInformative)};
  auto out = run(photos);
  ASSERT_TRUE(out);
  EXPECT_EQ(pref_reads, (std::vector<std::filesystem::path>{*options.db_path}));
  EXPECT_EQ(out->report.aesthetic_bump, 0.5f);
  EXPECT_TRUE(out->report.db_written);
  EXPECT_EQ(written_photos, 2u);
  EXPECT_EQ(written_groups, 1u);
}

// The stored results serve later look-ups only: a results database that cannot be written
// leaves this scan's groups as the streaming run made them (no second grouping of another
// kind), with one WARN that names the database and the reason.
TEST_F(StreamPipeline, AFailedResultsWriteKeepsTheStreamedGroupsWithAWarning) {
  options.db_path = files_.path() / "zeph.db";
  write_error = "unable to open database file";
  std::vector<model::PhotoFile> photos = {fake("c1.jpg", 50000, kInformative),
                                          fake("c2.jpg", 40000, kInformative)};
  zeph_testing::LogCapture logs;
  auto out = run(photos);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->groups.size(), 1u);
  EXPECT_FALSE(out->report.db_written);
  const auto warns = logs.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find(options.db_path->native()), std::string::npos) << warns[0];
  EXPECT_NE(warns[0].find(*write_error), std::string::npos) << warns[0];
  EXPECT_NE(std::find_if(reporter.calls.begin(), reporter.calls.end(),
                         [](const std::string& c) { return c.starts_with("state_bytes"); }),
            reporter.calls.end());
}

TEST_F(StreamPipeline, AFolderInTheResultsDatabasesPlaceIsSetAsideAndTheResultsStored) {
  options.db_path = files_.path() / "cache/zeph.db";
  std::filesystem::create_directories(*options.db_path);
  std::vector<model::PhotoFile> photos = {fake("c1.jpg", 50000, kInformative),
                                          fake("c2.jpg", 40000, kInformative)};
  auto s = default_pipeline_steps();
  s.hash_step = hashes_.step();
  auto out = stream_pipeline(
      photos, options, profiling, reporter, [] { return false; }, s);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->report.db_written);
  EXPECT_TRUE(std::filesystem::is_regular_file(*options.db_path));
}

class GroupBulk : public StreamPipeline {};

std::vector<std::string> member_paths(const model::SimilarityGroup& g) {
  std::vector<std::string> out;
  for (const auto& p : g.photos) out.push_back(p.path);
  return out;
}

TEST_F(GroupBulk, ScanOrderWithoutKeepSuggestionAndDhashAlgo) {
  // No size filter on this road: a small photo is grouped too.
  std::vector<model::PhotoFile> photos = {fake("small.jpg", 100, kInformative),
                                          fake("big.jpg", 900, kInformative),
                                          fake("far.jpg", 900, ~kInformative)};
  const auto broken = unhashable("broken.jpg", 900);
  photos.push_back(broken);
  options.pick_mode = 0;  // largest file first, when suggesting
  for (bool suggest : {false, true}) {
    profiling.clear();
    auto out = group_bulk(photos, options, suggest, profiling, hashes_.step());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->groups.size(), 1u);
    EXPECT_EQ(out->groups[0].algo, "dhash");
    const auto expected = suggest ? std::vector{photos[1].path, photos[0].path}
                                  : std::vector{photos[0].path, photos[1].path};
    EXPECT_EQ(member_paths(out->groups[0]), expected) << suggest;
    EXPECT_EQ(out->skipped, 1u);
    EXPECT_EQ(out->skipped_paths, (std::vector<std::string>{broken.path}));
    EXPECT_EQ(std::count_if(profiling.begin(), profiling.end(),
                            [](const auto& t) { return t.name == "group.hash_decode"; }),
              4);  // failed decodes are timed too
    EXPECT_EQ(std::count_if(profiling.begin(), profiling.end(),
                            [](const auto& t) { return t.name == "group.sort_union"; }),
              1);
  }
  EXPECT_TRUE(reporter.calls.empty());
}

TEST_F(GroupBulk, CancelEndsAsCancelled) {
  std::vector<model::PhotoFile> photos = {fake("a.jpg", 100, kInformative),
                                          fake("b.jpg", 900, kInformative)};
  search::request_cancel();
  auto out = group_bulk(photos, options, true, profiling, hashes_.step());
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out.error()));
}

}  // namespace
}  // namespace zeph_core::pipeline
