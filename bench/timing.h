// Timing helpers shared by the timed benchmark harnesses.
#pragma once

#include <chrono>
#include <cstdio>

namespace zeph_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One line: what was timed, its milliseconds, the goal and whether it was met.
inline void report(const char* what, double ms, double goal_ms) {
  std::printf("%-58s %9.1f ms   (goal %6.0f ms) %s\n", what, ms, goal_ms,
              ms <= goal_ms ? "ok" : "OVER");
}

}  // namespace zeph_bench
