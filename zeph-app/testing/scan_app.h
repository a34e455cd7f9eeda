// An application handle as set-up leaves it for a scan, with recording fakes (tests only):
// the operation registry, the event state, a recording event sink, analytics and crash
// reports; and the recorded events read back as kinds and texts. Also a thumbnail warm-up
// step that records its calls.
//
//   zeph_testing::ScanApp a;
//   run_scan_job(a.app, folder, config);
//   a.kinds();        // {"ops_changed", "scan_stage:walk", ..., "scan_done", "ops_changed"}
//   a.event_texts();  // each envelope's event as JSON text, {"kind":...,"payload":...}
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_stream/stream.h"
#include "json/value.h"
#include "ops/registry.h"
#include "runtime/app.h"
#include "testing/app_fakes.h"

namespace zeph_testing {

struct ScanApp {
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<zeph_app::ops::OpRegistry> ops = std::make_shared<zeph_app::ops::OpRegistry>();
  std::shared_ptr<zeph_app::core_stream::CoreEventState> events =
      std::make_shared<zeph_app::core_stream::CoreEventState>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<FakeCrashReports> crash = std::make_shared<FakeCrashReports>();

  ScanApp() {
    app.set_event_sink(sink);
    app.manage(ops);
    app.manage(events);
    app.manage<zeph_app::runtime::Analytics>(analytics);
    app.manage<zeph_app::runtime::CrashReports>(crash);
  }

  // The event member of every recorded envelope, as delivered.
  std::vector<std::string> event_texts() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) {
      constexpr std::string_view kKey = ",\"event\":";
      const auto at = e.payload.find(kKey);
      if (at == std::string::npos || e.payload.back() != '}') {
        out.push_back("<not an envelope: " + e.payload + ">");
        continue;
      }
      const auto from = at + kKey.size();
      out.push_back(e.payload.substr(from, e.payload.size() - 1 - from));
    }
    return out;
  }

  // The kind of every recorded event; scan_stage events as "scan_stage:<stage>".
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& text : event_texts()) {
      auto v = zeph_core::json::parse_value(text);
      const auto* kind = v ? v->find("kind") : nullptr;
      if (!kind || !kind->as_string()) {
        out.push_back("?");
        continue;
      }
      std::string k = *kind->as_string();
      if (k == "scan_stage")
        if (const auto* stage = v->find("payload")->find("stage"); stage && stage->as_string())
          k += ":" + *stage->as_string();
      out.push_back(std::move(k));
    }
    return out;
  }

  // The names of the captured analytics events, in order.
  std::vector<std::string> captured_names() const {
    std::vector<std::string> out;
    for (const auto& c : analytics->captured()) out.push_back(c.name);
    return out;
  }
};

// A thumbnail warm-up step (the scan job's `warm` hook) that records its calls; told to, it
// waits for the stop flag first. The hook shares the probe, so a warm-up thread never
// outlives what it records into.
//
//   auto warm = std::make_shared<WarmProbe>();
//   hooks.warm = WarmProbe::hook(warm);
//   warm->wait_calls(1);
struct WarmProbe {
  struct Call {
    std::vector<std::filesystem::path> paths;
    std::filesystem::path folder;
    std::uint32_t size = 0;
    bool stopped = false;  // the stop flag was seen while waiting
  };
  bool wait_for_stop = false;  // set before the warm-up starts

  static auto hook(std::shared_ptr<WarmProbe> probe) {
    return [probe](const std::vector<std::filesystem::path>& paths,
                   const std::filesystem::path& folder, std::uint32_t size,
                   const std::atomic<bool>& stop) -> std::size_t {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool stopped = false;
      while (probe->wait_for_stop && !(stopped = stop.load()) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(probe->mu_);
      probe->calls_.push_back({paths, folder, size, stopped});
      probe->cv_.notify_all();
      return paths.size();
    };
  }
  // False when fewer than n calls came within the time-out.
  bool wait_calls(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace zeph_testing
