/*
 * Runs the exact-duplicate pass over real files in a temporary folder, and the grouping over
 * hand-made records whose paths need not exist. The pass fills in each record's digest, the
 * grouping gathers equal digests, and the exclusion set and similarity input follow from the
 * groups; the first test walks that chain in order. Further tests cover the digest cache, progress
 * ticks, ordering and memory use, and a table checks duration texts.
 */
#include "pipeline/exact.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "cache/session.h"
#include "testing/cache_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {

using namespace std::chrono_literals;

class ExactPass : public zeph_testing::CacheDirTest {
 protected:
  // Fills in only the path and size. The digest is left to the pass, and the times stay at their
  // defaults, so equal files tie and keep scan order.
  model::PhotoFile photo(const std::string& name, std::string_view bytes) {
    model::PhotoFile p;
    p.path = files_.write(name, bytes).string();
    p.size = bytes.size();
    return p;
  }
  zeph_testing::TempDir files_;
};

std::vector<std::string> paths(const std::vector<model::PhotoFile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.path);
  return out;
}

TEST_F(ExactPass, ThreeEqualFilesFormOneBlake3Group) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhotoFile> photos = {photo("a.jpg", "hello"), photo("u.jpg", "other"),
                                          photo("b.jpg", "hello"), photo("c.jpg", "hello")};
  model::PhotoFile missing;
  missing.path = (files_.path() / "gone.jpg").string();
  missing.blake3 = "stale";  // a value held before is cleared when the read fails
  photos.push_back(missing);
  run_exact_pass(photos);

  bool info = false;
  for (const auto& l : logs.lines())
    if (l.target == "zeph_core::pipeline::exact" &&
        l.message.starts_with("pipeline.stage1: BLAKE3 hashed 5 files in "))
      info = true;
  EXPECT_TRUE(info);
  // BLAKE3("hello")
  EXPECT_EQ(photos[0].blake3, "ea8f163db38682925e4491c5e58d4bb3506ef8c14eb78a86e908c5624a67200f");
  EXPECT_FALSE(photos[4].blake3);

  auto groups = group_exact_duplicates(photos);
  ASSERT_EQ(groups.size(), 1u);
  const auto& g = groups[0];
  EXPECT_EQ(g.algo, "blake3");
  EXPECT_TRUE(g.auto_marked);
  // Three files of 5 bytes, one of them kept: 2 x 5 = 10.
  EXPECT_EQ(g.reclaimable_bytes, 10u);
  EXPECT_EQ(paths(g.photos),
            (std::vector<std::string>{photos[0].path, photos[2].path, photos[3].path}));
  EXPECT_FALSE(g.burst || g.geo_place || g.best_details || g.cluster_id);

  auto excluded = exact_exclusion_set(groups);
  EXPECT_EQ(excluded, (std::set<std::string>{photos[2].path, photos[3].path}));
  // The unreadable photo has no digest, so it is in no group, is not excluded and still goes on to
  // the similarity search.
  EXPECT_EQ(paths(similarity_input(photos, excluded)),
            (std::vector<std::string>{photos[0].path, photos[1].path, photos[4].path}));
}

TEST_F(ExactPass, EmptyListLogsZeroFiles) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhotoFile> none;
  run_exact_pass(none);
  EXPECT_TRUE(logs.contains("pipeline.stage1: BLAKE3 hashed 0 files in "));
  EXPECT_TRUE(group_exact_duplicates(none).empty());
}

TEST_F(ExactPass, CachedDigestIsNotRead) {
  cache::begin_cache_session();
  auto p = photo("a.jpg", "content");
  // Finding this planted value after the pass shows that it came from the cache, as hashing the
  // file would have replaced it.
  const std::string fake(64, 'f');
  cache::cache_put(cache::CacheKind::Blake3, p.path, std::nullopt,
                   cache::CacheValue{fake});  // not the real digest
  std::vector<model::PhotoFile> photos = {p};
  run_exact_pass(photos);
  EXPECT_EQ(photos[0].blake3, fake);

  auto q = photo("b.jpg", "more");
  std::vector<model::PhotoFile> fresh = {q};
  run_exact_pass(fresh);  // a miss stores its digest
  auto stored = cache::cache_get(cache::CacheKind::Blake3, q.path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::get<std::string>(*stored), *fresh[0].blake3);
  cache::end_cache_session();
}

TEST_F(ExactPass, TicksHashProgressEveryTwentyFiveFiles) {
  std::vector<model::PhotoFile> photos;
  for (int i = 0; i < 60; ++i) photos.push_back(photo(std::to_string(i), std::to_string(i)));
  // The pass works in parallel, so ticks may arrive on several threads at once and out of order:
  // hence the lock, and the sort before comparing.
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ticks;
  ProgressFn fn = [&](std::string_view stage, std::uint64_t done, std::uint64_t total,
                      std::uint64_t extra) {
    std::lock_guard lock(mu);
    EXPECT_EQ(stage, "hash");
    EXPECT_EQ(extra, 0u);
    ticks.emplace_back(done, total);
  };
  run_exact_pass(photos, &fn);
  std::sort(ticks.begin(), ticks.end());
  // 60 files give ticks at 25 and 50; the last 10 fill no step, and no closing tick at 60 is
  // expected.
  EXPECT_EQ(ticks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{25, 60}, {50, 60}}));
}

TEST_F(ExactPass, GroupsLargestReclaimFirstTiesInScanOrder) {
  auto mk = [](std::string path, std::uint64_t size, std::string digest) {
    model::PhotoFile p;
    p.path = std::move(path);
    p.size = size;
    p.blake3 = std::move(digest);
    return p;
  };
  // Reclaimable bytes are those of the members after the first: y gives 9 (d), w gives 9 (g, not
  // f's 7) and x gives 5 (c). The tie goes to y, as b was scanned before f; z has one member and
  // forms no group.
  std::vector<model::PhotoFile> photos = {mk("a", 5, "x"), mk("b", 9, "y"), mk("c", 5, "x"),
                                          mk("d", 9, "y"), mk("e", 1, "z"), mk("f", 7, "w"),
                                          mk("g", 9, "w")};
  auto groups = group_exact_duplicates(photos);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].photos[0].path, "b");  // 9, first in scan order among the 9s
  EXPECT_EQ(groups[1].photos[0].path, "f");
  EXPECT_EQ(groups[2].photos[0].path, "a");
  EXPECT_EQ(groups[2].reclaimable_bytes, 5u);
}

// A backup copy made later than its original is the one proposed for the trash, wherever the
// walk met it; byte copies of one time stay in scan order.
TEST_F(ExactPass, OldestFileFirstThenScanOrder) {
  auto mk = [](std::string path, std::int64_t modified) {
    model::PhotoFile p;
    p.path = std::move(path);
    p.size = 10;
    p.modified_secs = modified;
    p.blake3 = "x";
    return p;
  };
  const std::vector<model::PhotoFile> photos = {mk("backup/a", 900), mk("photos/a", 100),
                                                mk("copy/a", 500), mk("other/a", 100)};
  const auto groups = group_exact_duplicates(photos);
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> order;
  for (const auto& p : groups[0].photos) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"photos/a", "other/a", "copy/a", "backup/a"}));
  // The copies after the kept one are excluded from the similarity search.
  EXPECT_EQ(exact_exclusion_set(groups), (std::set<std::string>{"other/a", "copy/a", "backup/a"}));
}

// Copies written within one second are told apart by the nanoseconds; at one time to the
// nanosecond, a name marked as a copy follows the name without the mark.
TEST_F(ExactPass, NanosecondsThenTheNameWithoutACopyMark) {
  auto mk = [](std::string path, std::int64_t secs, std::uint32_t nanos) {
    model::PhotoFile p;
    p.path = std::move(path);
    p.size = 10;
    p.modified_secs = secs;
    p.modified_nanos = nanos;
    p.blake3 = "x";
    return p;
  };
  // Seconds weigh first, so 99 s with 999 ns leads. Three files share 100 s and 0 ns: the two
  // unmarked names keep scan order and "(1)" follows them. The "_copy" file is last through its 25
  // ms alone.
  const std::vector<model::PhotoFile> photos = {
      mk("/p/good_a_copy.jpg", 100, 25'000'000), mk("/p/IMG_1 (1).jpg", 100, 0),
      mk("/p/IMG_1.jpg", 100, 0), mk("/p/good_a.jpg", 100, 0), mk("/p/early.jpg", 99, 999)};
  const auto groups = group_exact_duplicates(photos);
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> order;
  for (const auto& p : groups[0].photos) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/p/early.jpg", "/p/IMG_1.jpg", "/p/good_a.jpg",
                                             "/p/IMG_1 (1).jpg", "/p/good_a_copy.jpg"}));
}

// Each duration but zero is written in the largest unit that gives at least 1, without trailing
// zeros: 1500 ns becomes 1.5 µs, while 1,000,000,001 ns keeps all nine decimals.
TEST(ShortDurationText, Table) {
  const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0ns, "0ns"},
               {999ns, "999ns"},
               {450us, "450\u00B5s"},
               {1500ns, "1.5\u00B5s"},
               {12300us, "12.3ms"},
               {1500ms, "1.5s"},
               {2s, "2s"},
               {1000000001ns, "1.000000001s"}};
  for (const auto& c : cases) EXPECT_EQ(util::short_duration_text(c.d), c.want);
}

// Reads the process's peak resident memory from Linux's /proc, in KiB, or 0 when the line is not
// found. The peak does not fall when memory is freed, so two readings differ by the growth beyond
// the earlier peak.
std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}

TEST_F(ExactPass, SparseThreeGigabyteFileMatchesB3sumInBoundedMemory) {
  const auto big = files_.path() / "big.raw";
  {
    std::ofstream out(big, std::ios::binary);
    out.write("head", 4);
  }
  // Growing the file leaves a hole that reads as zeros, so 3 GiB of content takes little disk
  // space where the file system supports sparse files.
  std::filesystem::resize_file(big, std::uint64_t{3} << 30);
  {
    // Opening for input as well keeps the content; output alone would truncate the file. The 4
    // bytes written at 3 GiB - 4 end exactly at the file's end, so its size stays the same.
    std::fstream out(big, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((std::int64_t{3} << 30) - 4);
    out.write("tail", 4);
  }
  std::string want;
  {
    // The expected digest comes from the b3sum program, which must be on the PATH or the test
    // fails.
    const std::string cmd = "b3sum --no-names '" + big.string() + "'";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, pipe)) want = buf;
    ASSERT_EQ(::pclose(pipe), 0);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
  }
  ASSERT_EQ(want.size(), 64u);

  model::PhotoFile p;
  p.path = big.string();
  p.size = std::uint64_t{3} << 30;
  std::vector<model::PhotoFile> photos = {p};
  const auto before = peak_rss_kib();
  run_exact_pass(photos);
  const auto after = peak_rss_kib();
  EXPECT_EQ(photos[0].blake3, want);
  // 64 MiB is allowed for 3 GiB of content, a 48th of it, so holding the whole file in memory
  // fails the test.
  EXPECT_LT(after - before, 64u * 1024) << "peak resident growth in KiB";
}

}  // namespace
}  // namespace zeph_core::pipeline
