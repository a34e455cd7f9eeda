// An HttpClient that records every request and answers what the test says (tests only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/http.h"

namespace zeph_testing {

class FakeHttpClient final : public zeph_core::telemetry::HttpClient {
 public:
  using Reply = std::expected<zeph_core::telemetry::HttpResponse, std::string>;
  using Answer = std::function<Reply(const zeph_core::telemetry::HttpRequest&)>;

  // Answers every request with `status` and `body`.
  static Answer status(long code, std::string body = "") {
    return [code, body = std::move(body)](const zeph_core::telemetry::HttpRequest&) -> Reply {
      return zeph_core::telemetry::HttpResponse{code, body, false};
    };
  }

  explicit FakeHttpClient(Answer answer = status(200)) : answer_(std::move(answer)) {}

  Reply send(const zeph_core::telemetry::HttpRequest& request) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    cv_.notify_all();
    return answer_(request);
  }

  std::vector<zeph_core::telemetry::HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  Answer answer_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<zeph_core::telemetry::HttpRequest> requests_;
};

}  // namespace zeph_testing
