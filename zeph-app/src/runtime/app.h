// The application handle: what every command, event and job of the application reaches the
// rest of the process through. It holds
//   - the managed states (typed, the first registration wins): OpRegistry, CoreEventState,
//     the Analytics, CrashReports and TransferService seams, and whatever later set-up
//     registers;
//   - the windows by label, each behind a WindowPort;
//   - the EventSink of the page bridge (none until the shell sets one: events are then
//     counted and dropped);
//   - the async runtime and the blocking pool of the commands.
// The process makes one at start-up and keeps it to the end; tests make their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/analytics.h"
#include "runtime/async_runtime.h"
#include "runtime/crash_reports.h"
#include "runtime/blocking_pool.h"
#include "runtime/event_sink.h"
#include "runtime/state_registry.h"
#include "runtime/window_port.h"

namespace zeph_app::runtime {

struct AppOptions {
  std::size_t async_threads = 0;  // 0: one per processor
  BlockingPool::Options blocking{};
};

class AppHandle {
 public:
  AppHandle();
  explicit AppHandle(AppOptions options);
  // Stops the blocking pool (queued work is cancelled, running work finishes), then lets the
  // runtime finish its tasks.
  ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // ---- managed states ----
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage<T>(std::move(value));
  }
  // The managed T, or null.
  template <typename T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  // The managed Analytics, else one that records nothing.
  Analytics& analytics() const;
  // The managed CrashReports, else one that sends nothing.
  CrashReports& crash_reports() const;

  // ---- windows ----
  void set_window(std::string label, std::shared_ptr<WindowPort> window);
  void remove_window(std::string_view label);
  // The window with the label, or null.
  std::shared_ptr<WindowPort> window(std::string_view label) const;

  // ---- events ----
  void set_event_sink(std::shared_ptr<EventSink> sink);
  std::shared_ptr<EventSink> event_sink() const;

  // ---- threads ----
  AsyncRuntime& runtime() noexcept { return runtime_; }
  BlockingPool& blocking() noexcept { return blocking_; }

 private:
  StateRegistry states_;
  mutable std::mutex mu_;  // windows_ and sink_
  std::map<std::string, std::shared_ptr<WindowPort>, std::less<>> windows_;
  std::shared_ptr<EventSink> sink_;
  AsyncRuntime runtime_;
  BlockingPool blocking_;  // after runtime_: stopped first, its completions still have a runtime
};

}  // namespace zeph_app::runtime

namespace zeph_app {
using runtime::AppHandle;
}  // namespace zeph_app
