// Runs part of a test in a process of its own, for what a process starts at most once
// (tests only): the test program runs again with only that test (gtest's "threadsafe"
// death-test style), so no earlier test has started anything there. The child's own
// expectations decide its exit code; their failures come back in its error output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zeph_testing {

namespace detail {

inline void print_failures_to_stderr() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed())
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
  }
  std::fflush(stderr);
}

}  // namespace detail

inline void expect_in_fresh_process(const std::function<void()>& body) {
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        detail::print_failures_to_stderr();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the checks above, made in a process of their own, failed";
  GTEST_FLAG_SET(death_test_style, saved_style);
}

}  // namespace zeph_testing
