// Timing and memory helpers shared by the timed benchmark harnesses.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

// Resident set in KiB, from /proc/self/status.
inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Samples the resident set every few milliseconds while alive; the largest value seen.
class RssPeak {
 public:
  RssPeak()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  long stop() {
    stop_ = true;
    thread_.join();
    return std::max(peak_.load(), rss_kib());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

}  // namespace zeph_bench
