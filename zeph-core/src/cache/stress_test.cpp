// Many threads reading, writing and checkpointing at once; run under ThreadSanitizer too
// (configure with -DZEPH_TSAN=ON).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "cache/db.h"
#include "cache/key.h"
#include "cache/session.h"
#include "cache/stats.h"
#include "cache/store.h"
#include "testing/cache_fixture.h"

namespace zeph_core::cache {
namespace {

constexpr int kThreads = 8;
constexpr int kSessionRounds = 60;
constexpr int kDirectRounds = 3;  // each direct write is its own synced transaction
// Must stay below 256, because dhash_of keeps the path index in its low 8 bits.
constexpr int kPathsPerThread = 12;

// The value helpers derive everything from thread, round and path index, so the final check can
// recompute what was stored instead of recording it.
class CacheStress : public zeph_testing::CacheDirTest {
 protected:
  std::string path_of(int thread, int j) const {
    return (data_dir() / fmt::format("t{}_{}", thread, j)).native();
  }
  // Packs the three numbers into separate bit fields: thread 1, round 2, path 3 give
  // 0x8000000100000203. The top bit makes each value negative as a signed integer, so the sign has
  // to survive storage as well.
  static std::int64_t dhash_of(int thread, int round, int j) {
    return std::bit_cast<std::int64_t>(0x8000'0000'0000'0000ULL | (std::uint64_t(thread) << 32) |
                                       (round << 8) | j);
  }
  static std::string blake_of(int thread, int round, int j) {
    return std::to_string(thread) + "/" + std::to_string(round) + "/" + std::to_string(j);
  }
  // The sum wraps at 256: thread 7, round 59, path 11 make 287, stored as 31.
  static AvgColors colors_of(int thread, int round, int j) {
    AvgColors c;
    c.v.fill(static_cast<std::uint8_t>(thread * 31 + round + j));
    return c;
  }

  // Each thread owns its paths: it puts, reads back its own values (which must be the ones it
  // just stored), reads other threads' paths, and checkpoints now and then.
  void run_workers(int rounds, bool checkpoints) {
    // Workers only count mismatches; the one expectation on the total runs after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        // A fixed seed per thread repeats its choice of paths from run to run, though not the
        // interleaving.
        std::mt19937 rng(1234 + t);
        for (int round = 0; round < rounds; ++round) {
          for (int j = 0; j < kPathsPerThread; ++j) {
            const std::string p = path_of(t, j);
            cache_put(CacheKind::DHash, p, std::nullopt, dhash_of(t, round, j));
            // Scores and colours are not compared here; their values are checked in the database
            // at the end.
            cache_put(CacheKind::Score, p, t % 2 ? "A" : "B", double(round));
            cache_put(CacheKind::Blake3, p, std::nullopt, blake_of(t, round, j));
            cache_put(CacheKind::AvgColors, p, std::nullopt, colors_of(t, round, j));
            // Must hold even while other threads run, since no other thread writes this path.
            if (cache_get(CacheKind::DHash, p) != CacheValue(dhash_of(t, round, j))) ++failures;
            if (cache_get(CacheKind::Blake3, p) != CacheValue(blake_of(t, round, j))) ++failures;
            // May pick the thread itself. The results are dropped because another thread's row can
            // be absent or from any round so far; the reads are there to contend with its writes.
            const int other = static_cast<int>(rng() % kThreads);
            (void)cache_get(CacheKind::AvgColors, path_of(other, j));
            (void)cache_has_dhash(cache_key("file", path_of(other, j), HASH_ALGO_VERSION));
          }
          // Staggers the checkpoints: thread 3 makes them after rounds 3, 10, 17 and so on, while
          // threads 0 and 7 coincide.
          if (checkpoints && round % 7 == t % 7) checkpoint_cache_session();
        }
      });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
  }

  // The database holds each path's last stored values.
  void expect_database_holds_last_puts(int rounds) {
    // Rounds count from 0, so 60 rounds leave the values of round 59.
    const int last = rounds - 1;
    // Reads through its own connection with read_cache_row, so the rows must be in the database
    // itself.
    auto conn = open_cache_db();
    ASSERT_TRUE(conn);
    for (int t = 0; t < kThreads; ++t) {
      for (int j = 0; j < kPathsPerThread; ++j) {
        const std::string p = path_of(t, j);
        // The kinds differ in the version within their key: hashes and colours use
        // HASH_ALGO_VERSION, digests 0 and scores SCORE_VERSION.
        const std::string k4 = cache_key("file", p, HASH_ALGO_VERSION),
                          k0 = cache_key("file", p, 0), ks = cache_key("file", p, SCORE_VERSION);
        EXPECT_EQ(read_cache_row(*conn, CacheKind::DHash, k4, std::nullopt),
                  CacheValue(dhash_of(t, last, j)));
        EXPECT_EQ(read_cache_row(*conn, CacheKind::Score, ks, t % 2 ? "A" : "B"),
                  CacheValue(double(last)));
        EXPECT_EQ(read_cache_row(*conn, CacheKind::Blake3, k0, std::nullopt),
                  CacheValue(blake_of(t, last, j)));
        EXPECT_EQ(read_cache_row(*conn, CacheKind::AvgColors, k4, std::nullopt),
                  CacheValue(colors_of(t, last, j)));
      }
    }
    // 8 threads with 12 paths make 96 rows: later rounds must replace a path's row, not add one.
    EXPECT_EQ(query_int("SELECT count(*) FROM hashes"), kThreads * kPathsPerThread);
  }
};

TEST_F(CacheStress, EightThreadsInASession) {
  begin_cache_session();
  run_workers(kSessionRounds, true);
  // Has to come before the check, which looks for the session's last puts in the database.
  end_cache_session();
  expect_database_holds_last_puts(kSessionRounds);
}

TEST_F(CacheStress, EightThreadsWithoutASession) {
  run_workers(kDirectRounds, false);  // direct writes through the shared connection
  expect_database_holds_last_puts(kDirectRounds);
  // Eight threads writing directly must not leave more connections open than the pool's limit.
  EXPECT_LE(connection_pool_state().open_count, MAX_POOLED_CONNECTIONS);
}

}  // namespace
}  // namespace zeph_core::cache
