// Timed harness for the operation registry and the state event path.
//
//   1,000,000 op_update calls from 8 threads on one running operation, beside the same
//   threads taking and releasing a plain mutex as often (the floor of any locked update).
//   A scan_groups event of about 10 MB through publish_groups (serialized on the calling
//   thread, numbered and queued by the sink), beside the JSON codec writing the same groups
//   plainly; goal: the event path within 1.2x of the plain write.
//
//   ops_events [megabytes=10] [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core_stream/stream.h"
#include "json/codec.h"
#include "model/photo.h"
#include "ops/registry.h"
#include "runtime/app.h"
#include "timing.h"

namespace {

namespace model = zeph_core::model;
using zeph_bench::Clock;
using zeph_bench::ms_since;

// Keeps the last event, as a delivery queue would hold it.
class KeepingSink : public zeph_app::runtime::EventSink {
 public:
  void emit(std::string_view, std::string payload) noexcept override { last_ = std::move(payload); }
  // The number is taken and the text stored under one lock, so with several callers the text kept
  // belongs to the last number taken. The number itself is not stored, so last_size() counts the
  // tail alone.
  void emit_numbered(std::string_view, std::atomic<std::uint64_t>& counter,
                     std::string tail) noexcept override {
    std::lock_guard lock(mu_);
    (void)zeph_app::runtime::take_number(counter);
    last_ = std::move(tail);
  }
  std::size_t last_size() const { return last_.size(); }

 private:
  std::mutex mu_;
  std::string last_;
};

// The minimum drops runs slowed by other work on the machine. With runs at 0 or below, fn is not
// called and 1e300 comes back.
template <typename Fn>
double best_ms(int runs, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, ms_since(start));
  }
  return best;
}

// The clock starts before the first thread is created and stops after the last join, so thread
// start-up counts in the result. Each thread gets its own copy of the callable; the callers'
// lambdas capture by reference, so the copies still work on the same registry, mutex and counter.
template <typename Fn>
double on_threads(int threads, Fn&& per_thread) {
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) pool.emplace_back(per_thread);
  for (auto& t : pool) t.join();
  return ms_since(start);
}

// The fixed seed gives the same groups for the same size. Groups have 2, 3 or 4 photos in turn,
// and the loop stops at the first group that reaches bytes_wanted, so the overshoot is less than
// one group; 0 gives no groups.
std::vector<model::SimilarityGroup> make_groups(std::size_t bytes_wanted) {
  std::mt19937_64 rng(7);
  std::vector<model::SimilarityGroup> groups;
  std::size_t bytes = 0;
  for (std::size_t g = 0; bytes < bytes_wanted; ++g) {
    model::SimilarityGroup group;
    for (std::size_t k = 0; k < 2 + g % 3; ++k) {
      model::PhotoFile p;
      p.path = fmt::format("/home/user/Pictures/2026/{:02}/IMG_{:06}_{}.jpg", g % 12 + 1, g, k);
      p.size = 1'000'000 + rng() % 9'000'000;
      p.modified_secs = 1'700'000'000 + static_cast<std::int64_t>(rng() % 50'000'000);
      p.extension = "jpg";
      // The day stays within 1 to 28, so the date is valid in every month.
      p.captured_at =
          fmt::format("2026-{:02}-{:02}T10:{:02}:{:02}", g % 12 + 1, g % 28 + 1, k, g % 60);
      // Four 64-bit values of 16 hex digits each give 64 characters, the length of a BLAKE3 digest
      // in hex.
      p.blake3 = fmt::format("{:016x}{:016x}{:016x}{:016x}", rng(), rng(), rng(), rng());
      p.iso = 100 + static_cast<std::uint32_t>(rng() % 3200);
      p.width = 4032;
      p.height = 3024;
      p.composite_score = static_cast<float>(rng() % 100000) / 1000.0f;
      p.recommended = k == 0;
      group.photos.push_back(std::move(p));
    }
    // back() is valid because every group has at least two photos.
    group.reclaimable_bytes = group.photos.back().size;
    group.algo = "dhash";
    // The extra byte stands for the comma between groups in the JSON array, so the sum follows the
    // size of the whole array's text.
    bytes += zeph_core::json::to_json(group).size() + 1;
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  // ---- op_update ----
  constexpr int kThreads = 8;
  constexpr int kUpdates = 1'000'000;
  zeph_app::ops::OpRegistry ops;
  auto guard = zeph_app::ops::op_begin(ops, "scan-0-0000", "scan", "walk");
  const double update_ms = best_ms(runs, [&] {
    on_threads(kThreads, [&] {
      // Each of the 8 threads makes 125,000 calls with its own i, so the progress value jumps back
      // and forth between threads while the total stays at 1,000,000.
      for (int i = 0; i < kUpdates / kThreads; ++i)
        zeph_app::ops::op_update(ops, "scan-0-0000", "hash", static_cast<std::uint64_t>(i),
                                 kUpdates, 4096);
    });
  });
  std::mutex plain;
  std::uint64_t counter = 0;
  // The same thread count and split as above, so thread start-up weighs equally on both figures
  // and the difference comes from the update itself.
  const double mutex_ms = best_ms(runs, [&] {
    on_threads(kThreads, [&] {
      for (int i = 0; i < kUpdates / kThreads; ++i) {
        std::lock_guard lock(plain);
        ++counter;
      }
    });
  });
  std::printf("1,000,000 updates from 8 threads, best of %d runs\n", runs);
  std::printf("  %-40s %9.1f ms\n", "op_update", update_ms);
  std::printf("  %-40s %9.1f ms  (reference)\n", "plain mutex lock + increment", mutex_ms);

  // ---- scan_groups event ----
  const auto groups = make_groups(megabytes * 1'000'000);
  zeph_app::runtime::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  auto sink = std::make_shared<KeepingSink>();
  // The local shared pointer stays in use after this, so the size of the last event can be read
  // once the runs are over.
  app.set_event_sink(sink);
  app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());

  std::size_t plain_bytes = 0;
  double write_ms = 1e300;
  double event_ms = 1e300;
  for (int i = 0; i < runs; ++i) {  // interleaved, so both see the same machine state
    auto start = Clock::now();
    // The temporary string is freed at the end of this statement, so its release is timed along
    // with the write.
    plain_bytes = zeph_core::json::to_json(groups).size();
    write_ms = std::min(write_ms, ms_since(start));
    start = Clock::now();
    zeph_app::core_stream::publish_groups(app, groups);
    event_ms = std::min(event_ms, ms_since(start));
  }
  // The ratio compares the two best times, which may come from different rounds.
  const double ratio = event_ms / write_ms;
  std::printf("scan_groups of %zu groups, %.1f MB of JSON, best of %d runs\n", groups.size(),
              plain_bytes / 1e6, runs);
  // Bytes / 1e3 / ms equals MB/s: 10,000,000 bytes in 20 ms is 10,000 / 20 = 500 MB/s.
  std::printf("  %-40s %9.1f ms  %7.1f MB/s  (reference)\n", "JSON codec plain write", write_ms,
              plain_bytes / 1e3 / write_ms);
  // This rate uses the size of the text the sink received, not the plain write's size.
  std::printf("  %-40s %9.1f ms  %7.1f MB/s\n", "publish_groups to the sink", event_ms,
              sink->last_size() / 1e3 / event_ms);
  std::printf("  event path / plain write: %.2fx (goal 1.20x) %s\n", ratio,
              ratio <= 1.2 ? "ok" : "OVER");
  // A ratio over the goal shows only in the printed line; the exit status is 0 either way.
  return 0;
}
