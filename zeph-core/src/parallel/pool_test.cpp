/*
 * Resizes the shared pool and checks its reported thread count against the threads seen running at
 * once.
 */
#include "parallel/pool.h"

#include <gtest/gtest.h>

#include "testing/threads_at_once.h"

namespace {

using namespace zeph_core;

TEST(DataPool, RunsExactlyTheThreadsItWasGivenAlsoAboveTheProcessorCount) {
  // The first size is at least 4, so the second pass always rebuilds the arena smaller.
  for (const std::size_t threads : {parallel::cpu_count() + 3, std::size_t{2}}) {
    parallel::configure_data_pool(threads);
    EXPECT_EQ(parallel::data_pool_threads(), threads);
    EXPECT_EQ(zeph_testing::threads_seen_at_once(parallel::data_pool(), threads), threads)
        << threads;
  }
}

}  // namespace
