/*
 * Checks the three outcomes of run_on_own_stack: work done on another thread, work that throws,
 * and a thread that cannot start.
 */
#include "shell/own_stack_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace zeph_app::shell {
namespace {

TEST(OwnStackThread, RunsTheWorkOnAnotherThreadWithTheStackAsked) {
  std::size_t stack = 0;
  std::thread::id worker;
  const auto outcome = run_on_own_stack(kContextStackBytes, [&] {
    pthread_attr_t attr;
    // A failed ASSERT only leaves the lambda; stack then stays 0 and the size check below fails
    // too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    worker = std::this_thread::get_id();
  });
  EXPECT_EQ(outcome.kind, OwnStackOutcome::Kind::Done);
  EXPECT_GE(stack, kContextStackBytes);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(OwnStackThread, WhatTheWorkThrowsComesBackAsAPanic) {
  const auto outcome =
      run_on_own_stack(kContextStackBytes, [] { throw std::runtime_error("bad"); });
  EXPECT_EQ(outcome.kind, OwnStackOutcome::Kind::Panicked);
  EXPECT_EQ(outcome.panic_text, "bad");
  // An int carries no message, so only the kind is checked.
  EXPECT_EQ(run_on_own_stack(kContextStackBytes, [] { throw 5; }).kind,
            OwnStackOutcome::Kind::Panicked);
}

TEST(OwnStackThread, AnImpossibleStackIsAThreadFailure) {
  // One byte is below the minimum that pthread_attr_setstacksize accepts, so no thread starts.
  EXPECT_EQ(run_on_own_stack(1, [] {}).kind, OwnStackOutcome::Kind::ThreadFailed);
}

}  // namespace
}  // namespace zeph_app::shell
