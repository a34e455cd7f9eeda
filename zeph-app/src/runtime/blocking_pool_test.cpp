/*
 * Exercises the blocking pool, the hop from it back to the async runtime, and the runtime itself.
 * Jobs are held at a gate or signal through promises, so most tests steer the order of events
 * instead of relying on timing. Where a state can only be observed, such as a thread count, the
 * test polls with a limit.
 */
#include "runtime/blocking_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/panic.h"
#include "runtime/async_runtime.h"
#include "runtime/hop.h"

namespace {

using namespace std::chrono_literals;
using zeph_app::runtime::AsyncRuntime;
using zeph_app::runtime::BlockingPool;
using zeph_app::runtime::JoinError;
using zeph_app::runtime::spawn_blocking;

// Polls until the condition holds or 10 s pass.
template <typename F>
bool eventually(F cond) {
  // Up to 1000 checks 10 ms apart, then a last one after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Jobs that block until the gate opens.
struct Gate {
  // The future is shared because several jobs may wait at one gate; open() may be called only
  // once, as a promise takes a single value.
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
  // Bounded, so a gate that is never opened delays a failing test instead of hanging it.
  void wait() const { opened.wait_for(10s); }
};

TEST(JoinError, DescriptionsNameTheTaskAndQuoteThePanicText) {
  struct Case {
    JoinError error;
    const char* text;
  };
  // In the second case the quotes are escaped, the newline becomes the two characters \n, and the
  // single backslash is doubled.
  const Case cases[] = {
      {{7, JoinError::Kind::Panicked, "boom"}, R"(task 7 panicked with message "boom")"},
      {{8, JoinError::Kind::Panicked, "say \"hi\"\n\\"},
       R"(task 8 panicked with message "say \"hi\"\n\\")"},
      {{9, JoinError::Kind::Panicked, std::nullopt}, "task 9 panicked"},
      {{10, JoinError::Kind::Cancelled, std::nullopt}, "task 10 was cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

TEST(BlockingPool, GrowsOnDemandUpToItsCapThenQueues) {
  // A cap of two threads for three jobs; the 10 s idle time-out keeps threads from retiring during
  // the test.
  BlockingPool pool({2, 10s});
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    pool.submit([&](std::uint64_t, bool cancelled) {
      ASSERT_FALSE(cancelled);
      ++started;
      gate.wait();
      ++finished;
    });
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(pool.threads(), 2u);
  // Gives a wrongly started third job time to show itself before the count is checked again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 2);  // the third waits for a free thread
  gate.open();
  EXPECT_TRUE(eventually([&] { return finished == 3; }));
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool({8, 20ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    pool.submit([&](std::uint64_t, bool) {
      std::this_thread::sleep_for(20ms);
      ++done;
    });
  ASSERT_TRUE(eventually([&] { return done == 4; }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // A retired pool still takes work.
  std::promise<bool> ran;
  // With no live thread left, this submit has to start a new one.
  pool.submit([&](std::uint64_t, bool cancelled) { ran.set_value(!cancelled); });
  EXPECT_TRUE(ran.get_future().get());
}

TEST(BlockingPool, TasksAreNumberedFromOne) {
  BlockingPool pool;
  std::promise<std::uint64_t> seen;
  EXPECT_EQ(pool.submit([](std::uint64_t, bool) {}), 1u);
  EXPECT_EQ(pool.submit([&](std::uint64_t id, bool) { seen.set_value(id); }), 2u);
  EXPECT_EQ(seen.get_future().get(), 2u);
}

TEST(BlockingPool, ShutdownCancelsQueuedJobsAndWaitsForRunningOnes) {
  BlockingPool pool({1, 10s});
  Gate gate;
  std::promise<void> first_started;
  std::atomic<bool> first_finished{false};
  std::promise<bool> second_cancelled;
  pool.submit([&](std::uint64_t, bool) {
    first_started.set_value();
    gate.wait();
    first_finished = true;
  });
  pool.submit([&](std::uint64_t, bool cancelled) { second_cancelled.set_value(cancelled); });
  // The first job must be running before shutdown begins; if still queued, it would be cancelled
  // too.
  first_started.get_future().wait();
  std::thread stopper([&] { pool.shutdown(); });
  // Queued jobs are cancelled before shutdown waits for running ones, so this arrives while the
  // first job is still held at the gate. Opening the gate then lets the stopper return.
  EXPECT_TRUE(second_cancelled.get_future().get());
  gate.open();
  stopper.join();
  EXPECT_TRUE(first_finished);

  bool late_cancelled = false;
  pool.submit([&](std::uint64_t, bool cancelled) { late_cancelled = cancelled; });
  EXPECT_TRUE(late_cancelled);  // ran at once on this thread
}

TEST(SpawnBlocking, APanicBecomesAJoinErrorAndThePoolGoesOn) {
  AsyncRuntime runtime(2);
  BlockingPool pool;
  using Outcome = std::expected<int, JoinError>;
  // Makes the asynchronous call synchronous: the completion fills the promise and the test thread
  // waits for it. The pool is declared after the runtime and so destroyed first, while completions
  // can still be posted.
  auto run = [&](auto work) {
    std::promise<Outcome> got;
    spawn_blocking(pool, runtime, std::move(work),
                   [&](Outcome outcome) { got.set_value(std::move(outcome)); });
    return got.get_future().get();
  };

  const Outcome thrown = run([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, JoinError::Kind::Panicked);
  EXPECT_EQ(thrown.error().message, "disk on fire");

  const Outcome panicked = run([]() -> int { zeph::panic("index out of range"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().message, "index out of range");

  // An int carries no text, so the error has no message and the description takes its short form.
  const Outcome silent = run([]() -> int { throw 42; });
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().description(), fmt::format("task {} panicked", silent.error().task_id));

  EXPECT_EQ(run([] { return 7; }), Outcome(7));
}

TEST(SpawnBlocking, NoRuntimeThreadWaitsForTheWork) {
  // One runtime thread: the work waits for a task that only that thread can run, so waiting
  // on the work there would never end.
  AsyncRuntime runtime(1);
  BlockingPool pool;
  Gate gate;
  std::promise<bool> done_on_worker;
  runtime.post([&] {
    spawn_blocking(
        pool, runtime,
        [&] {
          gate.wait();
          // The wait above also ends on its 10 s limit; this zero-length check tells an opened
          // gate from a time-out.
          return gate.opened.wait_for(0s) == std::future_status::ready;
        },
        [&](std::expected<bool, JoinError> opened) {
          // True only if the gate opened and this completion runs on the runtime's thread, not on
          // the pool's.
          done_on_worker.set_value(opened.value_or(false) && runtime.on_worker());
        });
  });
  // Queued behind the task that spawned the work, so it runs only once that task has given the
  // single worker back.
  runtime.post([&] { gate.open(); });
  auto result = done_on_worker.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(AsyncRuntime, RunsTasksInOrderSurvivesAThrowAndRunsInlineAfterShutdown) {
  AsyncRuntime runtime(1);
  std::vector<int> order;
  std::promise<void> last;
  runtime.post([&] { order.push_back(1); });
  runtime.post([&] { throw std::runtime_error("task failed"); });
  runtime.post([&] { order.push_back(2); });
  runtime.post([&] { last.set_value(); });
  // The worker sets this after its earlier tasks, so the vector can be read here without a lock.
  last.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  runtime.shutdown();
  bool ran = false;
  // The flag needs no synchronisation, because after shutdown post() runs the task before it
  // returns.
  runtime.post([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
