#include "compare/hash_pool.h"

#include <sched.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/threads_at_once.h"

namespace {

// The pool is built once per process: the check runs in a fresh child, limited to one
// processor before anything starts a thread pool.
TEST(HashPoolDeathTest, RunsAllItsThreadsOnAMachineWithFewerProcessors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0) std::exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) std::exit(3);
        tbb::task_arena& pool = zeph_core::compare::build_hash_pool(std::nullopt);
        const auto threads = static_cast<std::size_t>(pool.max_concurrency());
        std::exit(threads == 4 && zeph_testing::threads_seen_at_once(pool, threads) == threads ? 0
                                                                                               : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
