/*
 * These tests cover the size rule, the named workers, the way failures inside tasks come back as
 * errors, parallel runs, and the pool shared by the process. Tasks that panic or throw are
 * followed by an ordinary one, to show that the pool still works after them.
 */
#include "thumb_protocol/pool.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "log/panic.h"

namespace zeph_app::thumb_protocol {
namespace {

TEST(ThumbPoolSize, ClampsProcessorCount) {
  const std::pair<std::optional<unsigned>, std::size_t> cases[] = {
      {std::nullopt, 4}, {0u, 4}, {1u, 2}, {2u, 2}, {4u, 4}, {6u, 6}, {16u, 6}};
  for (const auto& [n, size] : cases) EXPECT_EQ(thumb_pool_size(n), size);
}

std::string thread_name() {
  // Linux thread names hold at most 15 bytes plus the terminating zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThumbPool, RunsOnNamedWorkersAndSurvivesPanics) {
  ThumbPool pool(3);
  EXPECT_EQ(pool.size(), 3u);
  std::set<std::string> names;
  for (int i = 0; i < 30; ++i) {
    auto name = pool.run_and_wait([] { return thread_name(); });
    ASSERT_TRUE(name);
    names.insert(*name);
  }
  for (const auto& n : names)
    EXPECT_TRUE(n == "zeph-thumb-0" || n == "zeph-thumb-1" || n == "zeph-thumb-2") << n;

  auto failed = pool.run_and_wait([]() -> int { zeph::panic("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
  auto thrown = pool.run_and_wait([]() -> int { throw std::runtime_error("bad"); });
  ASSERT_FALSE(thrown);
  auto after = pool.run_and_wait([] { return 7; });
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 7);
}

TEST(ThumbPool, RunEachRunsSideBySideAndKeepsIndexOrder) {
  ThumbPool pool(3);
  // Every call waits until three are running at once: one at a time would never get there.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  auto results = pool.run_each(6, [&](std::size_t i) -> std::string {
    if (i == 4) zeph::panic("decode blew up");
    // Calls 0 to 2 meet here: wait_for releases `mu` while it sleeps, so the third arrival can
    // raise `running` to 3 and wake the other two. If they never overlap, the wait gives up after
    // 10 seconds and "alone" fails the comparison below instead of hanging the test.
    if (i < 3) {
      std::unique_lock lock(mu);
      ++running;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 3; }))
        return "alone";
    }
    return "thumb " + std::to_string(i);
  });
  ASSERT_EQ(results.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 4) {
      ASSERT_FALSE(results[i]);
      EXPECT_EQ(results[i].error(), "decode blew up");
    } else {
      ASSERT_TRUE(results[i]);
      EXPECT_EQ(*results[i], "thumb " + std::to_string(i));
    }
  }
  // With a count of 0 the latch starts at zero, so the wait returns at once with no results.
  EXPECT_TRUE(pool.run_each(0, [](std::size_t) { return 1; }).empty());
}

TEST(BuildThumbPool, BuiltOnceWithinBounds) {
  auto a = build_thumb_pool();
  auto b = build_thumb_pool();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Equal pointers mean that the second call returned the pool built by the first.
  EXPECT_EQ(*a, *b);
  EXPECT_GE((*a)->size(), 2u);
  EXPECT_LE((*a)->size(), 6u);
}

}  // namespace
}  // namespace zeph_app::thumb_protocol
