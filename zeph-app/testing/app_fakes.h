// Fakes of the application's seams for tests (header only): the page's event sink, a window,
// analytics, the transfer server, the desktop's URI hand-off, and a probe that catches one
// command reply.
//
//   AppHandle app;
//   auto sink = std::make_shared<zeph_testing::RecordingEventSink>();
//   app.set_event_sink(sink);
//   zeph_testing::ReplyProbe probe;
//   commands::dispatch_command(app, "ops_status", commands::Payload(), "main", probe.handle());
//   commands::Answer a = probe.wait();
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/reply.h"
#include "model/replies.h"
#include "platform/uri_launcher.h"
#include "runtime/analytics.h"
#include "runtime/crash_reports.h"
#include "runtime/event_sink.h"
#include "runtime/transfer_service.h"
#include "runtime/window_port.h"

namespace zeph_testing {

// Records every event as delivered text; numbered events as {"seq":N...}. With `fail` set,
// numbered events still take their number but are not recorded (a failed delivery).
class RecordingEventSink : public zeph_app::runtime::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view name, std::string payload_json) noexcept override {
    std::lock_guard lock(mu_);
    if (!fail) events_.push_back({std::string(name), std::move(payload_json)});
  }
  void emit_numbered(std::string_view name, std::atomic<std::uint64_t>& counter,
                     std::string tail) noexcept override {
    std::lock_guard lock(mu_);
    const std::uint64_t seq = zeph_app::runtime::take_number(counter);
    if (!fail)
      events_.push_back({std::string(name), zeph_app::runtime::numbered_payload(seq, tail)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  bool fail = false;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// A window that remembers its requests and its maximised state.
class FakeWindow : public zeph_app::runtime::WindowPort {
 public:
  void minimize() override { requests.push_back("minimize"); }
  std::optional<bool> is_maximized() override {
    requests.push_back("is_maximized");
    if (question_fails) return std::nullopt;
    return maximized;
  }
  void maximize() override {
    requests.push_back("maximize");
    maximized = true;
  }
  void unmaximize() override {
    requests.push_back("unmaximize");
    maximized = false;
  }
  void close() override { requests.push_back("close"); }
  void open_devtools() override { requests.push_back("open_devtools"); }

  bool maximized = false;
  bool question_fails = false;
  std::vector<std::string> requests;
};

class RecordingAnalytics : public zeph_app::runtime::Analytics {
 public:
  struct Captured {
    bool from_page;
    std::string name;
    zeph_app::runtime::EventProps props;
  };
  void capture_event(std::string_view name, zeph_app::runtime::EventProps props) override {
    std::lock_guard lock(mu_);
    captured_.push_back({false, std::string(name), std::move(props)});
  }
  void capture_ui_event(std::string_view name, zeph_app::runtime::EventProps props) override {
    std::lock_guard lock(mu_);
    captured_.push_back({true, std::string(name), std::move(props)});
  }
  std::vector<Captured> captured() const {
    std::lock_guard lock(mu_);
    return captured_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Captured> captured_;
};

// A crash-report client that hands out the given event id (none when empty).
class FakeCrashReports : public zeph_app::runtime::CrashReports {
 public:
  struct Sent {
    std::string code, message, location;
  };
  std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                               std::string_view location) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(code), std::string(message), std::string(location)});
    if (event_id.empty()) return std::nullopt;
    return event_id;
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

  std::string event_id;

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

// A transfer server that starts and stops on paper.
class FakeTransfer : public zeph_app::runtime::TransferService {
 public:
  std::expected<zeph_core::model::TransferInfo, std::string> start(
      zeph_app::runtime::AppHandle&, const std::filesystem::path& inbox,
      std::uint16_t port) override {
    std::lock_guard lock(mu_);
    if (start_error) return std::unexpected(*start_error);
    state = {"http://127.0.0.1:" + std::to_string(port) + "/",
             "TOKEN",
             port,
             inbox.string(),
             true,
             std::nullopt};
    return state;
  }
  std::optional<zeph_core::model::TransferInfo> stop() override {
    std::lock_guard lock(mu_);
    if (!state.running) return std::nullopt;
    auto last = state;
    state = {};
    return last;
  }
  zeph_core::model::TransferInfo info() override {
    std::lock_guard lock(mu_);
    return state;
  }

  std::optional<std::string> start_error;
  zeph_core::model::TransferInfo state;

 private:
  std::mutex mu_;
};

// Remembers every URI it is asked to open; fails with `error` when that is set.
class FakeUriLauncher : public zeph_app::platform::UriLauncher {
 public:
  std::expected<void, std::string> launch(const std::string& uri) override {
    std::lock_guard lock(mu_);
    launched_.push_back(uri);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::vector<std::string> launched() const {
    std::lock_guard lock(mu_);
    return launched_;
  }

  std::optional<std::string> error;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> launched_;
};

// Catches the one answer of a call. handle() may be taken once. The promise is shared with the
// handle, so an answer that arrives after a timed-out wait (a loaded machine) finds it alive.
class ReplyProbe {
 public:
  ReplyProbe()
      : promise_(std::make_shared<std::promise<zeph_app::commands::Answer>>()),
        future_(promise_->get_future()) {
    handle_ = zeph_app::commands::ReplyHandle(
        [promise = promise_](zeph_app::commands::Answer a) { promise->set_value(std::move(a)); });
  }
  zeph_app::commands::ReplyHandle& handle() { return handle_; }
  bool answered() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // The answer; throws when none comes within the time-out (generous: sanitizer builds on a
  // small, busy machine are slow).
  zeph_app::commands::Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    if (future_.wait_for(timeout) != std::future_status::ready)
      throw std::runtime_error("no reply within the time-out");
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<zeph_app::commands::Answer>> promise_;
  std::future<zeph_app::commands::Answer> future_;
  zeph_app::commands::ReplyHandle handle_;
};

}  // namespace zeph_testing
