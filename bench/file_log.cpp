// Lines per second that 8 threads push through the file log (rotation included), and the
// time to read a full live log back with a keyword.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/facade.h"
#include "log/read.h"
#include "log/setup.h"

namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::stream";
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
// 8 threads make 200,000 lines per run and 1,000,000 over the five runs; at the goal of 150,000
// lines/s a run takes about 1.3 s.
constexpr int kLinesPerThread = 25'000;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "zeph-bench-log-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real path only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  zeph_core::log::init_logging(dir);

  std::printf("file log: %d threads x %d lines per run (goal >= 150000 lines/s)\n", kThreads,
              kLinesPerThread);
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesPerThread; ++i)
          ZLOG_DEBUG("hashed {} of {} in thread {}: /photos/2024/IMG_{:05}.JPG", i, kLinesPerThread,
                     t, i);
      });
    }
    for (auto& th : threads) th.join();
    // The clock stops once all threads have joined, so the rate counts logging calls that have
    // returned.
    const double rate = kThreads * kLinesPerThread / seconds_since(start);
    best = std::max(best, rate);
    std::printf("  run %d: %.0f lines/s\n", run + 1, rate);
  }
  std::printf("best: %.0f lines/s\n", best);

  // A live log just under the rotation limit.
  const fs::path read_dir = dir / "read";
  // A folder of its own, so the lines logged above don't mix with the generated log.
  fs::create_directories(read_dir);
  {
    // The enclosing block closes the stream, so the whole file is written before the first read.
    std::ofstream out(read_dir / "zeph.log", std::ios::binary);
    std::string line;
    // The size is estimated as the last line's length times the count. Lines come to 96 bytes once
    // i has five digits, so the loop ends after about 20,800 of them. The first test passes
    // because line is still empty.
    for (int i = 0; line.size() * static_cast<std::size_t>(i) < 2'000'000; ++i) {
      line = fmt::format(
          "1734567890.{:03}Z [DEBUG] [pipeline::stream] hashed {} in thread {}: "
          "/photos/2024/IMG_{:05}.JPG\n",
          i % 1000, i, i % 8, i);
      out << line;
    }
  }
  const auto start = Clock::now();
  std::size_t found = 0;
  for (int i = 0; i < 20; ++i) {
    // The keyword differs from the logged text in case and in its outer spaces. One line in eight
    // is from thread 3, about 2,600 in the file.
    auto lines = zeph_core::log::read_log_entries(read_dir, "trace", "  In Thread 3: ", 400);
    if (!lines) {
      std::printf("read failed: %s\n", lines.error().c_str());
      return 1;
    }
    found = lines->size();
  }
  // The mean of the 20 reads; the count of lines is the last read's.
  std::printf("read_log_entries, 2 MB live log, keyword: %.2f ms (%zu lines kept)\n",
              seconds_since(start) * 1000 / 20, found);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
