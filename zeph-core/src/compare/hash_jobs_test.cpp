/*
 * Drives the streaming and bulk hash runs with fake hash and signature steps, so the expected
 * values follow from a photo's number and not from decoding a picture. The number travels in the
 * file name: the helper that builds the photo list writes it, the fakes parse it back, and a test
 * can then match a result to its index. Each run gets a fresh HashJobContext because the tick
 * counters in it carry on from the photos already counted. Tests that check the order of failures
 * use an arena of one thread; the others share the fixture's arena of four.
 */
#include "compare/hash_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include "search/cancel.h"
#include "search/skip_reason.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace zeph_core::compare {
namespace {

struct Tick {
  std::string stage;
  std::uint64_t done, total, extra;
  friend bool operator==(const Tick&, const Tick&) = default;
};

// Sets the path and nothing else, and creates no file on disk. Photo i is "/p/i.jpg", so the stem
// parses back to the index.
std::vector<model::PhotoFile> photos(std::size_t n) {
  std::vector<model::PhotoFile> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].path = "/p/" + std::to_string(i) + ".jpg";
  return out;
}

// Hashes of the fake step: the dHash is the file's number.
std::expected<hash::FileHashes, std::string> fake_ok(const std::filesystem::path& p) {
  // The signature stays unset, so the job has to decide whether to ask the signature step. The
  // pHash is the complement of the dHash, so swapping the two would show: photo 7 has dHash 7 and
  // pHash ~7.
  hash::FileHashes h;
  h.dhash = std::stoull(p.stem().string());
  h.phash = ~h.dhash;
  h.colors.v[0] = 9;
  return h;
}
std::expected<hash::FileHashes, std::string> fake_fail(const std::filesystem::path&) {
  return std::unexpected(std::string("unsupported format"));
}
// Signatures of the fake step: every cell the file's number (mod 256).
std::expected<cache::PictureSignature, std::string> fake_signature(const std::filesystem::path& p) {
  cache::PictureSignature s;
  // The cast wraps at 256, so photo 300 would fill its cells with 44. Tests that compare a cell
  // with the index must stay below photo 256.
  s.v.fill(static_cast<std::uint8_t>(std::stoull(p.stem().string())));
  return s;
}

class HashJobs : public ::testing::Test {
 protected:
  // The cancel request lives outside the fixture. Without a reset on both sides, the test that
  // requests a cancel would make later runs drop photos.
  void SetUp() override { search::reset_cancel(); }
  void TearDown() override { search::reset_cancel(); }

  // The callback keeps a pointer to the fixture, so the context must not report progress after the
  // test ends. It locks its own mutex, so recording does not depend on the context's progress
  // lock.
  void record_ticks(HashJobContext& ctx) {
    ctx.progress = [this](std::string_view stage, std::uint64_t done, std::uint64_t total,
                          std::uint64_t extra) {
      std::lock_guard lock(mu_);
      ticks.push_back(Tick{std::string(stage), done, total, extra});
    };
  }

  tbb::task_arena pool{4};
  std::vector<Tick> ticks;

 private:
  std::mutex mu_;
};

TEST_F(HashJobs, BatchOfSixtyTicksAtTwentyFiveAndFifty) {
  // Both entry points have the same signature, so one loop holds them to the same results.
  for (auto run : {&run_stream_hash_jobs, &run_bulk_hash_jobs}) {
    ticks.clear();
    // Built inside the loop so that the second run starts again at done 0 and next tick 25.
    HashJobContext ctx;
    ctx.total = 60;
    ctx.hash_step = &fake_ok;
    ctx.signature_step = &fake_signature;
    record_ticks(ctx);
    auto out = run(pool, ctx, photos(60));
    ASSERT_EQ(out.size(), 60u);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].index, i);
      EXPECT_EQ(out[i].dhash, i);
      EXPECT_EQ(out[i].phash, ~std::uint64_t{i});
      EXPECT_EQ(out[i].colors.v[0], 9);
      ASSERT_TRUE(out[i].signature);  // every photo's, by default
      EXPECT_EQ(out[i].signature->v[0], i);
    }
    // 60 photos cross 25 and 50 but not 75, so there are two ticks and no closing one at 60.
    // Comparing whole vectors also checks that they arrive in rising order.
    EXPECT_EQ(ticks, (std::vector<Tick>{{"hash", 25, 60, 0}, {"hash", 50, 60, 0}}));
  }
}

TEST_F(HashJobs, OneTickPerThresholdUnderManyThreads) {
  HashJobContext ctx;
  ctx.total = 1000;
  ctx.hash_step = &fake_ok;
  ctx.signature_step = &fake_signature;
  record_ticks(ctx);
  run_stream_hash_jobs(pool, ctx, photos(1000));
  // 1000 photos at one tick per 25 give 40. The set below would come out smaller if two threads
  // reported the same count.
  ASSERT_EQ(ticks.size(), 40u);
  std::set<std::uint64_t> dones;
  for (const auto& t : ticks) dones.insert(t.done);
  EXPECT_EQ(dones.size(), 40u);
  EXPECT_EQ(*dones.begin(), 25u);
  EXPECT_EQ(*dones.rbegin(), 1000u);
}

TEST_F(HashJobs, FailuresLogAndListTheFirstThousand) {
  zeph_testing::LogCapture logs;
  SharedSkippedFiles skipped;
  HashJobContext ctx;
  ctx.total = 1500;
  ctx.hash_step = &fake_fail;
  ctx.skipped = &skipped;
  tbb::task_arena one(1);  // one thread, so the failure order is the photo order
  auto out = run_stream_hash_jobs(one, ctx, photos(1500));
  EXPECT_TRUE(out.empty());
  auto list = skipped.lock();
  EXPECT_EQ(list->failed_count, 1500u);
  // The list stops at kMaxPaths while failed_count goes on to 1500, so the last path kept is
  // number 999.
  ASSERT_EQ(list->paths.size(), 1000u);
  EXPECT_EQ(list->paths.front(), "/p/0.jpg");
  EXPECT_EQ(list->paths.back(), "/p/999.jpg");
  ASSERT_EQ(list->reasons.size(), 1000u);
  // The reason describes the state of the file, not the "unsupported format" text the step
  // returned. That text goes to the log.
  EXPECT_EQ(list->reasons.front(), search::kSkipGone);  // no such files here
  std::size_t warns = 0;
  for (const auto& r : logs.lines())
    if (r.target == "zeph_core::compare::stream" && r.message == "skipped: unsupported format")
      ++warns;
  EXPECT_EQ(warns, 1500u);
}

// A photo that cannot be hashed is listed with why: what keeps it from being opened, or that
// it is no photo the decoders read.
TEST_F(HashJobs, FailuresSayWhyEachPhotoWasSkipped) {
  // Permission bits do not keep root from opening a file, so the case with mode 0 needs a process
  // without that privilege.
  zeph_testing::expect_unprivileged([] {
    zeph_testing::TempDir dir;
    std::vector<model::PhotoFile> files(2);
    files[0].path = dir.write("notes.jpg", "not a picture").native();
    files[1].path = dir.write("shut.jpg", "\xFF\xD8\xFF").native();
    ::chmod(files[1].path.c_str(), 0);
    SharedSkippedFiles skipped;
    HashJobContext ctx;
    ctx.total = files.size();
    // Both photos fail with the same message, so the two different reasons can only come from
    // looking at the files themselves.
    ctx.hash_step = &fake_fail;
    ctx.skipped = &skipped;
    tbb::task_arena one(1);
    run_stream_hash_jobs(one, ctx, files);
    auto list = skipped.lock();
    EXPECT_EQ(list->paths, (std::vector<std::string>{files[0].path, files[1].path}));
    EXPECT_EQ(list->reasons, (std::vector<std::string>{std::string(search::kSkipNotPhoto),
                                                       std::string(search::kSkipNoPermission)}));
  });
}

TEST_F(HashJobs, CancelDropsEveryFiftiethIndexOnly) {
  // Requested before the run starts, so every index that checks for a cancel sees it.
  search::request_cancel();
  SharedSkippedFiles skipped;
  HashJobContext ctx;
  ctx.total = 120;
  ctx.hash_step = &fake_ok;
  ctx.signature_step = &fake_signature;
  ctx.skipped = &skipped;
  auto out = run_stream_hash_jobs(pool, ctx, photos(120));
  std::set<std::uint64_t> hashed;
  for (const auto& h : out) hashed.insert(h.index);
  // Of the indices 0 to 119, the checks fall on 0, 50 and 100, which leaves 120 - 3 = 117. Index
  // 51 is still hashed although the cancel was seen at 50.
  EXPECT_EQ(hashed.size(), 117u);
  for (std::uint64_t dropped : {0u, 50u, 100u}) EXPECT_FALSE(hashed.count(dropped)) << dropped;
  EXPECT_TRUE(hashed.count(51));
  EXPECT_EQ(skipped.lock()->failed_count, 0u);  // a cancelled photo is not a skipped one
}

TEST_F(HashJobs, BulkRecordsOnePhasePerPhotoHashedFailuresIncluded) {
  zeph_testing::LogCapture logs;
  SharedPhases phases;
  HashJobContext ctx;
  ctx.total = 10;
  ctx.phases = &phases;
  ctx.hash_step = [](const std::filesystem::path& p) {
    // Odd numbers fail and even ones succeed: five photos come out and five warnings are logged,
    // yet all ten leave a phase record.
    return std::stoi(p.stem().string()) % 2 ? fake_fail(p) : fake_ok(p);
  };
  ctx.signature_step = &fake_signature;
  auto out = run_bulk_hash_jobs(pool, ctx, photos(10));  // no skip list: failures only logged
  EXPECT_EQ(out.size(), 5u);
  auto list = phases.lock();
  ASSERT_EQ(list->size(), 10u);
  for (const auto& p : *list) {
    EXPECT_EQ(p.name, "group.hash_decode");
    EXPECT_EQ(p.count, 1u);
  }
  std::size_t warns = 0;
  for (const auto& r : logs.lines()) warns += r.target == "zeph_core::compare::group";
  EXPECT_EQ(warns, 5u);
}

// A photo the hash step gave no signature gets one from the signature step, once, where its
// dHash lies within reach of a low-information one; a failing step leaves it without one,
// neither skipped nor warned about.
TEST_F(HashJobs, SignatureStepRunsOnlyNearLowInformationDhashes) {
  // Different fill values tell the two sources apart: 5 came from the signature step, 6 from the
  // hash step.
  cache::PictureSignature from_step, from_hashes;
  from_step.v.fill(5);
  from_hashes.v.fill(6);
  const std::optional<cache::PictureSignature> none;
  // The cases pin the edges of "low information". At reach 0, 15 set bits qualify and 16 do not,
  // and neither does a hash with 16 clear bits. A reach of 4 moves the lower edge to 15 + 4 = 19,
  // so 20 set bits fall outside. At 64 even a half-set hash qualifies.
  struct Case {
    const char* name;
    std::uint64_t dhash;
    std::uint32_t reach;
    bool hash_step_has_one;
    bool step_fails;
    int calls;
    std::optional<cache::PictureSignature> expected;
  } cases[] = {
      {"32 bits set, reach 0", 0x00000000FFFFFFFF, 0, false, false, 0, none},
      {"32 bits set, every photo's", 0x00000000FFFFFFFF, 64, false, false, 1, from_step},
      {"no bit set", 0, 0, false, false, 1, from_step},
      {"15 bits set", 0x7FFF, 0, false, false, 1, from_step},
      {"16 bits set", 0xFFFF, 0, false, false, 0, none},
      {"16 bits clear", 0xFFFFFFFFFFFF, 0, false, false, 0, none},
      {"every bit set", ~std::uint64_t{0}, 0, false, false, 1, from_step},
      {"19 bits set, reach 4", 0x7FFFF, 4, false, false, 1, from_step},
      {"20 bits set, reach 4", 0xFFFFF, 4, false, false, 0, none},
      {"the hash step's own", 0, 0, true, false, 0, from_hashes},
      {"the step fails", 0, 0, false, true, 1, none},
  };
  for (auto run : {&run_stream_hash_jobs, &run_bulk_hash_jobs}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      zeph_testing::LogCapture logs;
      SharedSkippedFiles skipped;
      // Atomic because the step runs on the pool while the test reads the count from its own
      // thread.
      std::atomic<int> calls{0};
      HashJobContext ctx;
      ctx.total = 1;
      ctx.skipped = &skipped;
      ctx.signature_reach = c.reach;
      ctx.hash_step = [&](const std::filesystem::path&) {
        hash::FileHashes h;
        h.dhash = c.dhash;
        if (c.hash_step_has_one) h.signature = from_hashes;
        return std::expected<hash::FileHashes, std::string>(h);
      };
      ctx.signature_step = [&](const std::filesystem::path& p)
          -> std::expected<cache::PictureSignature, std::string> {
        ++calls;
        EXPECT_EQ(p, "/p/0.jpg");
        if (c.step_fails) return std::unexpected(std::string("cannot decode /p/0.jpg"));
        return from_step;
      };
      auto out = run(pool, ctx, photos(1));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].dhash, c.dhash);
      EXPECT_EQ(out[0].signature, c.expected);
      EXPECT_EQ(calls.load(), c.calls);
      // A signature that cannot be made does not count as a failed photo: the hashes are still
      // returned.
      EXPECT_EQ(skipped.lock()->failed_count, 0u);
      for (const auto& line : logs.lines())
        EXPECT_GE(static_cast<int>(line.level), static_cast<int>(log::Level::Debug))
            << line.message;
      // Checked in both directions: the message must appear when the step fails and must be absent
      // in the other cases.
      EXPECT_EQ(logs.contains("no picture signature for /p/0.jpg: cannot decode /p/0.jpg"),
                c.step_fails);
    }
  }
}

}  // namespace
}  // namespace zeph_core::compare
